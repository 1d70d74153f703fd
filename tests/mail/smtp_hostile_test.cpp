// SendMail against our own misbehaving SMTP server (tests/support/hostile_smtp.py): every case
// ends within the exchange deadline, with bounded memory and a Japanese reason; the cases a
// patient or careful client survives (slow greeting, a refused CRAM-MD5) send the mail.
#include "hostile_smtp_server.h"
#include "mail/smtp_pop3_client.h"
#include "qt_printers.h"
#include "test_env.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {
namespace {

// Peak resident memory of this process so far, in KiB.
long peakKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

enum class Form { StartTls, Smtps, ExplicitSmtp };

struct HostileCase {
    std::string mode;
    Form form;
    bool sent;         // the mail must go out
    FailureKind kind;  // why it was not sent
    QString technical; // "(28)", "535 5.7.8" and the like: the peer's or the library's words
    long exchangeSeconds;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.mode;
}

class HostileSmtpTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSmtpTest, EndsInTimeWithAReasonOrSends) {
    const HostileCase& c = GetParam();
    HostileSmtp server(QString::fromStdString(c.mode),
                       c.form == Form::Smtps ? QStringList{QStringLiteral("--implicit-tls")}
                                             : QStringList{});
    ASSERT_NE(server.port(), 0) << "hostile_smtp.py did not start";
    TestEnv::trustOnly(server.caFile());

    const QString at = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QString field = c.form == Form::Smtps          ? QStringLiteral("smtps://") + at
                          : c.form == Form::ExplicitSmtp ? QStringLiteral("smtp://") + at
                                                         : at;
    const SmtpRequest request{field,
                              QStringLiteral("taro..yamada.@docomo.ne.jp"),
                              QStringLiteral("pc@example.test"),
                              QStringLiteral("pc-secret"),
                              QStringLiteral("print_job_resume"),
                              QStringLiteral("x")};
    SmtpPop3Client client(SmtpPop3Options{10, c.exchangeSeconds});
    const long peakBefore = peakKib();
    QElapsedTimer clock;
    clock.start();
    const SendResult result = client.SendMail(request);
    const qint64 elapsedMs = clock.elapsed();
    const long peakAfter = peakKib();
    std::cout << "[ figures  ] " << c.mode << ": " << elapsedMs << " ms, peak RSS +"
              << (peakAfter - peakBefore) << " KiB, connections "
              << client.lastCounters().connections << "\n";

    // Bounded: the exchange deadline (plus the time a process needs to tear a connection
    // down), and far less memory than the server threw at us.
    EXPECT_LE(elapsedMs, c.exchangeSeconds * 1000 + 3000);
    EXPECT_LT(peakAfter - peakBefore, 32 * 1024);
    if (c.sent) {
        EXPECT_TRUE(result.ok()) << ::testing::PrintToString(result.failure);
        EXPECT_TRUE(server.delivered());
        return;
    }
    const Failure& failure = result.failure;
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(failure.step, FailureStep::SendRequest);
    EXPECT_EQ(failure.place, at);
    EXPECT_EQ(failure.kind, c.kind) << ::testing::PrintToString(failure);
    EXPECT_TRUE(failure.detail.contains(c.technical)) << ::testing::PrintToString(failure);
    // Not even the first characters of an echoed password.
    EXPECT_FALSE(failure.detail.contains(QStringLiteral("pc-s")))
        << ::testing::PrintToString(failure);
    EXPECT_FALSE(server.delivered(200));
}

using enum FailureKind;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSmtpTest,
    ::testing::Values(
        HostileCase{"normal", Form::StartTls, true, None, {}, 30},
        HostileCase{"normal", Form::Smtps, true, None, {}, 30},
        HostileCase{"cram-md5-refused", Form::Smtps, true, None, {}, 30},
        // A greeting 15 s late still fits the half-minute the greeting and handshake get.
        HostileCase{"slow-greeting", Form::StartTls, true, None, {}, 30},
        HostileCase{"slow-handshake", Form::StartTls, true, None, {}, 30},
        HostileCase{"cram-md5-refused", Form::StartTls, true, None, {}, 30},
        // smtp:// where the server offers STARTTLS: the login ran over TLS all the same.
        HostileCase{"cram-md5-refused", Form::ExplicitSmtp, true, None, {}, 30},
        // Without TLS no mechanism that shows the password follows the refused one.
        HostileCase{"cram-md5-refused-plain", Form::ExplicitSmtp, false, LoginRefused, "535 5.7.8",
                    10},
        // The password echoed across the cut of the server's words.
        HostileCase{"auth-echo", Form::StartTls, false, LoginRefused, "535 5.7.8", 10},
        HostileCase{"stall-greeting", Form::StartTls, false, TimedOut, "(28)", 4},
        HostileCase{"stall-ehlo", Form::StartTls, false, TimedOut, "(28)", 4},
        // The message may have arrived: the text must not claim either way.
        HostileCase{"stall-data", Form::StartTls, false, DeliveryUnknown, "(28)", 4},
        HostileCase{"no-auth", Form::StartTls, false, LoginNotOffered, "530 5.7.0", 10},
        HostileCase{"auth-unknown", Form::StartTls, false, NoLoginMechanism, "(67)", 10},
        HostileCase{"greeting-refused", Form::StartTls, false, ConnectRefused, "554 5.7.1", 10},
        HostileCase{"ehlo-refused", Form::StartTls, false, GreetingRefused,
                    "550 5.7.1 greeting name refused", 10},
        HostileCase{"no-starttls", Form::StartTls, false, TlsNotOffered, "(64)", 10},
        // smtp:// is the user's explicit choice of a plain connection where TLS is missing.
        HostileCase{"no-starttls", Form::ExplicitSmtp, true, None, {}, 10},
        HostileCase{"starttls-fails", Form::StartTls, false, TlsNotOffered, "454 4.7.0", 10},
        HostileCase{"starttls-garbage", Form::StartTls, false, TlsFailed, "(35)", 10},
        HostileCase{"starttls-extra", Form::StartTls, false, TlsFailed, "(8)", 10},
        HostileCase{"cert-wrong-name", Form::StartTls, false, CertificateNameMismatch, "(60)", 10},
        HostileCase{"cert-expired", Form::StartTls, false, CertificateExpired, "(60)", 10},
        HostileCase{"cert-self-signed", Form::StartTls, false, CertificateUntrusted, "(60)", 10},
        HostileCase{"cert-self-signed", Form::Smtps, false, CertificateUntrusted, "(60)", 10},
        HostileCase{"giant-line", Form::StartTls, false, TooLarge, "(56)", 6},
        HostileCase{"endless-reply", Form::StartTls, false, TooLarge, "(56)", 6}),
    [](const ::testing::TestParamInfo<HostileCase>& param) {
        std::string name =
            param.param.mode + (param.param.form == Form::Smtps          ? "_smtps"
                                : param.param.form == Form::ExplicitSmtp ? "_explicit_smtp"
                                                                         : "");
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// What our EHLO must say: the machine's name when it is fully qualified, else the address
// literal of our end of the connection.
QString expectedGreetingName(const QString& literal) {
    const QString name = QSysInfo::machineHostName();
    static const QRegularExpression fqdn(
        QStringLiteral("^(?:[A-Za-z0-9-]+\\.)+[A-Za-z][A-Za-z0-9-]*$"));
    return fqdn.match(name).hasMatch() ? name : literal;
}

class GreetingName : public ::testing::TestWithParam<bool> {};

TEST_P(GreetingName, IsTheFqdnOrTheLiteralOfOurEnd) {
    const bool ipv6 = GetParam();
    HostileSmtp server(QStringLiteral("normal"),
                       ipv6 ? QStringList{QStringLiteral("--ipv6")} : QStringList{});
    ASSERT_NE(server.port(), 0);
    qputenv("SSL_CERT_FILE", QFile::encodeName(server.caFile()));
    const QString host = ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1");
    const SmtpRequest request{host + QStringLiteral(":%1").arg(server.port()),
                              QStringLiteral("phone@docomo.ne.jp"),
                              QStringLiteral("pc@example.test"),
                              QStringLiteral("pc-secret"),
                              QStringLiteral("print_job_resume"),
                              QStringLiteral("x")};
    SmtpPop3Client client(SmtpPop3Options{5, 20});
    const SendResult result = client.SendMail(request);
    ASSERT_TRUE(result.ok()) << ::testing::PrintToString(result.failure);
    const QString expected =
        expectedGreetingName(ipv6 ? QStringLiteral("[IPv6:::1]") : QStringLiteral("[127.0.0.1]"));
    // Once before STARTTLS and once after it.
    EXPECT_EQ(server.greetings(), QStringList({expected, expected}));
}

INSTANTIATE_TEST_SUITE_P(Families, GreetingName, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "IPv6" : "IPv4";
                         });

// A listener whose queue is full: the kernel drops further SYNs, so a connect hangs. The TCP
// connect has its own short limit, well inside the exchange deadline.
TEST(ConnectLimit, AHangingConnectEndsAtTheConnectLimit) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    const auto connectsWithin = [&](int ms) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{fd, POLLOUT, 0};
        const bool connected = ::poll(&p, 1, ms) > 0;
        fillers.push_back(fd);
        return connected;
    };
    // Fill the queue until a connect no longer completes.
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i)
        full = !connectsWithin(300);
    ASSERT_TRUE(full) << "the listen queue never filled";

    SmtpPop3Client client(SmtpPop3Options{2, 20});
    const QString at = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));
    QElapsedTimer clock;
    clock.start();
    const SendResult result = client.SendMail({at,
                                               QStringLiteral("phone@docomo.ne.jp"),
                                               QStringLiteral("pc@example.test"),
                                               QStringLiteral("pc-secret"),
                                               QStringLiteral("print_job_resume"),
                                               {}});
    const qint64 elapsedMs = clock.elapsed();
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    EXPECT_EQ(result.failure.kind, FailureKind::ConnectTimedOut)
        << ::testing::PrintToString(result.failure);
    EXPECT_EQ(result.failure.number, 2); // the seconds of the limit, for the user
    // The connect limit, not the 20 s of the exchange.
    EXPECT_LT(elapsedMs, 10000);
}

} // namespace
} // namespace vantrel
