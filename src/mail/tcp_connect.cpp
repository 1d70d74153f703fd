// A connect that cannot hang: the socket is non-blocking and the wait for it is bounded.
#include "tcp_connect.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace vantrel {

// Opens a TCP connection within the caller's deadline: connect starts on a non-blocking socket,
// poll waits for it to finish, and SO_ERROR tells how it ended. On success the caller owns the
// descriptor.
TcpConnectResult connectBefore(int family, const sockaddr* address, socklen_t length,
                               const QDeadlineTimer& deadline) {
    TcpConnectResult result;
    if (deadline.hasExpired()) {
        result.error = ETIMEDOUT;
        result.timedOut = true;
        return result;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    int error = ::connect(fd, address, length) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
            // The remaining time is taken afresh after an EINTR, so signals cannot stretch the
            // wait.
            const int wait = deadline.isForever()
                                 ? -1
                                 : static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
            ready = ::poll(&p, 1, wait);
        } while (ready < 0 && errno == EINTR);
        // A refused connect wakes poll too, so readiness alone proves nothing: SO_ERROR replaces
        // EINPROGRESS with the real outcome, 0 when connected.
        socklen_t size = sizeof error;
        if (ready == 0) {
            result.timedOut = true;
            error = ETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        result.error = error;
        return result;
    }
    result.fd = fd;
    return result;
}

} // namespace vantrel
