// One non-blocking TCP connect that gives up at a deadline.
#pragma once

#include <QDeadlineTimer>

#include <sys/socket.h>

namespace vantrel {

struct TcpConnectResult {
    int fd = -1;   // connected, non-blocking, close-on-exec; -1 on failure
    int error = 0; // errno of the failure
    bool timedOut = false;
};

// Connects a new stream socket of `family` to `address`; the socket is closed on failure.
TcpConnectResult connectBefore(int family, const sockaddr* address, socklen_t length,
                               const QDeadlineTimer& deadline);

} // namespace vantrel
