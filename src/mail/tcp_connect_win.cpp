// Winsock: a connect that cannot hang, the socket non-blocking and the wait bounded.
#include "tcp_connect.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace vantrel {

// Bounded connects and thin socket wrappers over Winsock. connectBefore makes sure Winsock is
// started, begins a non-blocking connect, waits for it in select and takes the outcome from the
// two sets. Errors throughout are WSA codes, not errno values, and socketErrorText turns them into
// words. A failed call's code has to be fetched before another socket call replaces it.
bool startSockets() {
    // Once per process, never undone: a lookup left running on its own thread may still use it.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

TcpConnectResult connectBefore(int family, const sockaddr* address, socklen_t length,
                               const QDeadlineTimer& deadline) {
    TcpConnectResult result;
    if (deadline.hasExpired()) {
        result.error = WSAETIMEDOUT;
        result.timedOut = true;
        return result;
    }
    if (!startSockets()) {
        result.error = WSANOTINITIALISED;
        return result;
    }
    // Not inheritable, so a child process cannot keep the connection open after we close it.
    const SOCKET s =
        ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        result.error = ::WSAGetLastError();
        return result;
    }
    u_long nonBlocking = 1;
    int error = 0;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        error = ::WSAGetLastError();
    else if (::connect(s, address, length) != 0)
        error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        // select, not WSAPoll: WSAPoll of older Windows never reports a refused connect.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{};
        if (!deadline.isForever()) {
            const qint64 ms =
                std::min<qint64>(std::max<qint64>(deadline.remainingTime(), 0), qint64(INT_MAX));
            // 2500 ms becomes 2 s and 500000 us; the clamp above keeps the seconds within a 32-bit
            // long.
            wait.tv_sec = static_cast<long>(ms / 1000);
            wait.tv_usec = static_cast<long>(ms % 1000 * 1000);
        }
        const int ready =
            ::select(0, nullptr, &writable, &failed, deadline.isForever() ? nullptr : &wait);
        if (ready == 0) {
            result.timedOut = true;
            error = WSAETIMEDOUT;
        } else if (ready < 0) {
            error = ::WSAGetLastError();
        } else if (FD_ISSET(s, &failed)) {
            // A failed connect shows up in this set, not in the writable one. If SO_ERROR cannot
            // be read or says 0, a refusal is reported, so the failure cannot pass for a
            // connection.
            int size = sizeof error;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
                    0 ||
                error == 0)
                error = WSAECONNREFUSED;
        } else {
            // Still WSAEWOULDBLOCK from the connect call; left so, the connected socket would be
            // closed below.
            error = 0;
        }
    }
    if (error != 0) {
        ::closesocket(s);
        result.error = error;
        return result;
    }
    result.fd = s;
    return result;
}

int lastSocketError() {
    return ::WSAGetLastError();
}

bool socketWouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

QString socketErrorText(int error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed() removes. The text is copied here,
    // before LocalFree releases the buffer.
    QString words = length ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                           : QString();
    if (text)
        ::LocalFree(text);
    return words.isEmpty() ? QStringLiteral("Winsock error %1").arg(error) : words;
}

QString resolveErrorText(int code) {
    // getaddrinfo's EAI_ codes are Winsock error codes.
    return socketErrorText(code);
}

void closeSocket(SocketHandle socket) {
    ::closesocket(socket);
}

// Ends both directions but keeps the handle, which still needs closeSocket.
void shutdownSocket(SocketHandle socket) {
    ::shutdown(socket, SD_BOTH);
}

void disableNagle(SocketHandle socket) {
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Positive when something happened, 0 on timeout, negative on failure. The returned events are
// dropped, so a hang-up or error also counts as ready.
int waitSocket(SocketHandle socket, short events, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = socket;
    p.events = events;
    return ::WSAPoll(&p, 1, timeoutMs);
}

// May send less than asked, so the caller goes on from the returned count; -1 is a failure.
long long sendSocket(SocketHandle socket, const char* data, std::size_t size) {
    return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

// For a non-empty buffer, 0 means the peer closed its side.
long long recvSocket(SocketHandle socket, char* data, std::size_t size) {
    return ::recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

} // namespace vantrel
