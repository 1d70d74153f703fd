// The Winsock side of the mail client's sockets, on loopback: a connect that succeeds, one that
// is refused, the non-blocking reads and writes, and the bounded wait.
#include "mail/tcp_connect.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vantrel;

namespace {

// A listening socket on 127.0.0.1 at a port of the system's choice.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    sockaddr_in address{};

    Listener() {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (s == INVALID_SOCKET ||
            ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::listen(s, 4) != 0) {
            close();
        }
    }
    ~Listener() { close(); }
    void close() {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        s = INVALID_SOCKET;
    }
    const sockaddr* target() const { return reinterpret_cast<const sockaddr*>(&address); }
};

class TcpConnectWin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startSockets()); }
};

TEST_F(TcpConnectWin, ConnectsNonBlockingAndMovesBytesBothWays) {
    Listener listener;
    ASSERT_NE(listener.s, INVALID_SOCKET);
    const TcpConnectResult connected =
        connectBefore(AF_INET, listener.target(), sizeof listener.address, QDeadlineTimer(5000));
    ASSERT_NE(connected.fd, kNoSocket) << socketErrorText(connected.error).toStdString();
    const SOCKET peer = ::accept(listener.s, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);

    char buffer[16] = {};
    // Nothing sent yet: a read would block, and the wait ends at its limit.
    EXPECT_LT(recvSocket(connected.fd, buffer, sizeof buffer), 0);
    EXPECT_TRUE(socketWouldBlock(lastSocketError()));
    EXPECT_EQ(waitSocket(connected.fd, POLLIN, 50), 0);

    ASSERT_EQ(::send(peer, "+OK hi\r\n", 8, 0), 8);
    EXPECT_GT(waitSocket(connected.fd, POLLIN, 5000), 0);
    EXPECT_EQ(recvSocket(connected.fd, buffer, sizeof buffer), 8);
    EXPECT_EQ(std::memcmp(buffer, "+OK hi\r\n", 8), 0);

    EXPECT_EQ(sendSocket(connected.fd, "QUIT\r\n", 6), 6);
    char got[8] = {};
    EXPECT_EQ(::recv(peer, got, sizeof got, 0), 6);
    EXPECT_EQ(std::memcmp(got, "QUIT\r\n", 6), 0);

    // The end of the other side reads as end of file.
    ::closesocket(peer);
    EXPECT_GT(waitSocket(connected.fd, POLLIN, 5000), 0);
    EXPECT_EQ(recvSocket(connected.fd, buffer, sizeof buffer), 0);
    closeSocket(connected.fd);
}

TEST_F(TcpConnectWin, ARefusedConnectFailsAtOnceWithTheSystemsWords) {
    sockaddr_in address{};
    {
        Listener closed; // a port that was just free, now with nobody listening
        ASSERT_NE(closed.s, INVALID_SOCKET);
        address = closed.address;
    }
    QDeadlineTimer deadline(8000);
    const TcpConnectResult refused = connectBefore(
        AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
    EXPECT_EQ(refused.fd, kNoSocket);
    EXPECT_EQ(refused.error, WSAECONNREFUSED) << socketErrorText(refused.error).toStdString();
    EXPECT_FALSE(refused.timedOut);
    EXPECT_GT(deadline.remainingTime(), 4000); // did not wait for the limit
    const QString words = socketErrorText(refused.error);
    EXPECT_FALSE(words.isEmpty());
    EXPECT_FALSE(words.startsWith(QStringLiteral("Winsock error"))) << words.toStdString();
}

TEST_F(TcpConnectWin, AnExpiredDeadlineTimesOutWithoutConnecting) {
    Listener listener;
    ASSERT_NE(listener.s, INVALID_SOCKET);
    const TcpConnectResult late =
        connectBefore(AF_INET, listener.target(), sizeof listener.address, QDeadlineTimer(0));
    EXPECT_EQ(late.fd, kNoSocket);
    EXPECT_TRUE(late.timedOut);
    EXPECT_EQ(late.error, WSAETIMEDOUT);
}

} // namespace
