// POSIX sockets: a connect that cannot hang, the socket non-blocking and the wait bounded.
#include "tcp_connect.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vantrel {

bool startSockets() {
    return true;
}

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
            const int wait = deadline.isForever()
                                 ? -1
                                 : static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
            ready = ::poll(&p, 1, wait);
        } while (ready < 0 && errno == EINTR);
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

int lastSocketError() {
    return errno;
}

bool socketWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

QString socketErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString resolveErrorText(int code) {
    return QString::fromLocal8Bit(::gai_strerror(code));
}

void closeSocket(SocketHandle socket) {
    ::close(socket);
}

void shutdownSocket(SocketHandle socket) {
    ::shutdown(socket, SHUT_RDWR);
}

void disableNagle(SocketHandle socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int waitSocket(SocketHandle socket, short events, int timeoutMs) {
    pollfd p{socket, events, 0};
    return ::poll(&p, 1, timeoutMs);
}

long long sendSocket(SocketHandle socket, const char* data, std::size_t size) {
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

long long recvSocket(SocketHandle socket, char* data, std::size_t size) {
    return ::recv(socket, data, size, 0);
}

} // namespace vantrel
