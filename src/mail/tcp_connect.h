// The sockets of the mail client: one non-blocking TCP connect that gives up at a deadline, and
// the few socket calls whose spelling differs between POSIX and Winsock.
#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace vantrel {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

struct TcpConnectResult {
    SocketHandle fd = kNoSocket; // connected, non-blocking, not inherited; kNoSocket on failure
    int error = 0;               // the socket error of the failure (errno, or WSA's code)
    bool timedOut = false;
};

// Makes the socket calls usable (Winsock's start-up); false when they are not.
bool startSockets();

// Connects a new stream socket of `family` to `address`; the socket is closed on failure.
TcpConnectResult connectBefore(int family, const sockaddr* address, socklen_t length,
                               const QDeadlineTimer& deadline);

int lastSocketError();
// The call would block, or was interrupted: wait and try again.
bool socketWouldBlock(int error);
QString socketErrorText(int error);
// getaddrinfo's failure codes have words of their own.
QString resolveErrorText(int code);

void closeSocket(SocketHandle socket);
// Ends both directions at once; a read or write blocked on it returns.
void shutdownSocket(SocketHandle socket);
void disableNagle(SocketHandle socket);
// Waits for POLLIN or POLLOUT: > 0 ready, 0 timed out, < 0 failed (lastSocketError()).
int waitSocket(SocketHandle socket, short events, int timeoutMs);
// send() that raises no SIGPIPE, recv(): bytes moved, 0 at EOF (recv), < 0 on failure.
long long sendSocket(SocketHandle socket, const char* data, std::size_t size);
long long recvSocket(SocketHandle socket, char* data, std::size_t size);

} // namespace vantrel
