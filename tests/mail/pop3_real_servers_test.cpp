// The POP3 side against real servers nobody on the project wrote, started privately by
// tests/support on the same Maildirs: Dovecot, GNU Mailutils pop3d (APOP timestamp in its
// greeting, no SASL) and Courier (UTF8 in CAPA; 8-bit headers hidden until UTF8 is sent).
#include "mail/reply_matcher.h"
#include "mail/smtp_pop3_client.h"
#include "qt_printers.h"
#include "server_suite.h"
#include "test_env.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");
const QString kPassword = QStringLiteral("box-secret");

struct Server {
    const char* name;
    const char* stlsPortKey; // nullptr: STLS cannot be shown with this server here
    const char* tlsPortKey;
    const char* box;
};

void PrintTo(const Server& server, std::ostream* out) {
    *out << server.name;
}

// Courier's STLS drops privileges to its own "courier" system user, which only its package's
// installation creates: unpacked beside Dovecot, STLS fails at getpwnam, so Courier is tried
// over implicit TLS alone.
const Server kServers[] = {
    {"Dovecot", "pop3_port", "pop3s_port", "dovecot-box@example.test"},
    {"Mailutils", "mailutils_pop3_port", "mailutils_pop3s_port", "mailutils-box@example.test"},
    {"Courier", nullptr, "courier_pop3s_port", "courier-box@example.test"},
};

class RealPop3Servers : public ServerSuite<RealPop3Servers, ::testing::TestWithParam<Server>> {
public:
    static QStringList serverArguments() {
        QStringList args{QStringLiteral("--mail"), QStringLiteral("--mailutils")};
        if (TestEnv::courierUnpacked())
            args << QStringLiteral("--courier");
        for (const Server& server : kServers)
            args << QStringLiteral("--user") << QString::fromLatin1(server.box) + u'=' + kPassword;
        return args;
    }

protected:
    void SetUp() override {
        ServerSuite::SetUp();
        if (QLatin1String(GetParam().name) == QLatin1String("Courier") &&
            !TestEnv::courierUnpacked())
            GTEST_SKIP() << "Courier is not unpacked in /opt/vantrel/courier-root "
                            "(scripts/install-deps.sh test does it)";
    }

    static QString box() { return QString::fromLatin1(GetParam().box); }
    static int port(const char* key) { return env_->json().value(QLatin1String(key)).toInt(); }
    static PopLogin pop3s(const QString& password = kPassword) {
        return {QStringLiteral("pop3s://127.0.0.1:%1").arg(port(GetParam().tlsPortKey)), box(),
                password};
    }
    // host:port other than 995: STLS required (implicit TLS where STLS cannot be shown).
    static PopLogin stls() {
        if (!GetParam().stlsPortKey)
            return pop3s();
        return {QStringLiteral("127.0.0.1:%1").arg(port(GetParam().stlsPortKey)), box(), kPassword};
    }
    static void deliver(const QByteArray& mail) {
        static int counter = 0;
        const QString path = env_->dir() + QStringLiteral("/real-%1.eml").arg(++counter);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mail);
        file.close();
        const QString answer = env_->command(QStringLiteral("deliver %1 %2").arg(box(), path));
        ASSERT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();
    }
    static QByteArray date(qint64 secondsFromNow = 0) {
        return QDateTime::currentDateTime()
            .addSecs(secondsFromNow)
            .toString(Qt::RFC2822Date)
            .toUtf8();
    }

    SmtpPop3Client client_{SmtpPop3Options{10, 30}};
};

TEST_P(RealPop3Servers, LogsInOverTlsAndOverStls) {
    const BaselineResult tls = client_.RcvBaseline(pop3s());
    EXPECT_TRUE(tls.ok()) << tls.failure;
    if (!GetParam().stlsPortKey)
        return;
    const BaselineResult started = client_.RcvBaseline(stls());
    EXPECT_TRUE(started.ok()) << started.failure;
}

TEST_P(RealPop3Servers, WrongPasswordSaysWhatToCheckWithTheServersWords) {
    const QString wrong = QStringLiteral("Wr0ng-pass");
    const BaselineResult listing = client_.RcvBaseline(pop3s(wrong));
    EXPECT_FALSE(listing.ok());
    EXPECT_EQ(listing.failure.kind, FailureKind::LoginRefused) << listing.failure;
    EXPECT_EQ(listing.failure.remedy, Remedy::CheckAccountAndPassword) << listing.failure;
    EXPECT_TRUE(listing.failure.detail.startsWith(QStringLiteral("-ERR"))) << listing.failure;
    EXPECT_FALSE(listing.failure.detail.contains(wrong));
}

// The poll of one pause: the baseline before the request, then the phone's reply, in the forms
// Japanese phones write (ISO-2022-JP encoded words, a carrier address) and as raw UTF-8.
TEST_P(RealPop3Servers, PollOfAPauseFindsOnlyTheNewReply) {
    deliver("From: <" + kPhone.toUtf8() + ">\nSubject: Re: print_job_resume\nDate: " +
            date(-86400) + "\nMessage-ID: <old@docomo.ne.jp>\n\nold reply\n");
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    PauseMailbox pause;
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());
    const QDateTime requestTime = QDateTime::currentDateTime();

    const PollResult nothing = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(nothing.ok()) << nothing.failure;
    EXPECT_EQ(findReply(nothing.entries, {kPhone, true, requestTime}), -1);

    // Raw 8-bit UTF-8 in the headers: Courier shows this message only after UTF8.
    deliver("From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <" + kPhone.toUtf8() +
            ">\nSubject: 【返信】Re: print_job_resume です\nDate: " + date() +
            "\nMessage-ID: <new@docomo.ne.jp>\nMIME-Version: 1.0\nContent-Type: text/plain; "
            "charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\nお願いします\n");
    const PollResult poll = client_.RcvMail(stls(), pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    const qsizetype found = findReply(poll.entries, {kPhone, true, requestTime});
    ASSERT_GE(found, 0);
    EXPECT_EQ(poll.entries[found].subject, QStringLiteral("【返信】Re: print_job_resume です"));
    EXPECT_EQ(poll.entries[found].fromAddress, kPhone);
    EXPECT_TRUE(poll.notices.isEmpty()) << ::testing::PrintToString(poll.notices);
}

// Dovecot with pop3_reuse_xuidl lists a sender-chosen "X-UIDL: abc def" as it stands, a line
// that is no UIDL: that one message is left out and named once, and the mailbox is still
// polled, so the phone's reply beside it releases.
TEST(DovecotReusedXuidl, OneUnidentifiableMessageLeavesTheRestPolled) {
    const QString box = QStringLiteral("xuidl-box@example.test");
    TestEnv env;
    QString error;
    ASSERT_TRUE(env.start(
        {QStringLiteral("--mail"), QStringLiteral("--user"), box + u'=' + kPassword}, &error))
        << error.toStdString();
    TestEnv::trustOnly(env.caFile());
    int counter = 0;
    const auto deliver = [&](const QByteArray& mail) {
        const QString path = env.dir() + QStringLiteral("/xuidl-%1.eml").arg(++counter);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mail);
        file.close();
        const QString answer = env.command(QStringLiteral("deliver %1 %2").arg(box, path));
        ASSERT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();
    };
    const PopLogin login{QStringLiteral("pop3s://127.0.0.1:%1")
                             .arg(env.json().value(QLatin1String("pop3s_port")).toInt()),
                         box, kPassword};
    SmtpPop3Client client(SmtpPop3Options{10, 30});
    deliver("From: <other@example.test>\nSubject: hello\nDate: " +
            QDateTime::currentDateTime().addDays(-1).toString(Qt::RFC2822Date).toUtf8() +
            "\nX-UIDL: abc def\nMessage-ID: <x@example.test>\n\nhi\n");
    const BaselineResult baseline = client.RcvBaseline(login);
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    EXPECT_TRUE(baseline.uidls.isEmpty()) << baseline.uidls.join(u' ').toStdString();
    PauseMailbox pause;
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());
    const QDateTime requestTime = QDateTime::currentDateTime();
    deliver("From: <" + kPhone.toUtf8() + ">\nSubject: Re: print_job_resume\nDate: " +
            QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
            "\nMessage-ID: <reply@docomo.ne.jp>\n\nok\n");
    const PollResult poll = client.RcvMail(login, pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    ASSERT_EQ(poll.entries.size(), 1);
    EXPECT_GE(findReply(poll.entries, {kPhone, true, requestTime}), 0);
    ASSERT_EQ(poll.notices.size(), 1) << ::testing::PrintToString(poll.notices);
    EXPECT_EQ(poll.notices[0].kind, NoticeKind::UnidentifiedMessage);
    EXPECT_EQ(poll.notices[0].message, 1u);
    EXPECT_EQ(poll.notices[0].count, 1);
    const PollResult again = client.RcvMail(login, pause);
    ASSERT_TRUE(again.ok()) << again.failure;
    // A condition is reported by every poll that finds it; the pause shows it once.
    EXPECT_EQ(again.notices, poll.notices);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealPop3Servers, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<Server>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace vantrel
