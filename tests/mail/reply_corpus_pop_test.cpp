// The reply corpus through the real POP3 path: each reply is delivered into the private
// Maildir, and the poll (SmtpPop3Client's RcvMail against the pause's baseline, then findReply)
// through each real POP3 server decides: Dovecot, GNU Mailutils pop3d and Courier (which
// hides the replies with raw 8-bit headers from a client that does not send UTF8). The replies
// marked to release do; the others do not.
#include "mail/reply_matcher.h"
#include "mail/smtp_pop3_client.h"

#include "qt_printers.h"
#include "test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Before the earliest Date the corpus files carry (the Date rule applies to every reply).
const QDateTime kCorpusRequestTime =
    QDateTime::fromString(QStringLiteral("2025-06-02T00:00:00+09:00"), Qt::ISODate);

// Signs its Authentication-Results as mx.example.test, like the corpus's forged replies.
const QString kAccount = QStringLiteral("corpus@example.test");
const QString kPassword = QStringLiteral("corpus-secret");

QJsonArray corpusReplies() {
    QFile file(QStringLiteral(VANTREL_CORPUS_DIR "/expected.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("replies"))
        .toArray();
}

struct Pop3Server {
    const char* name;
    const char* flag; // the harness option that starts it beside Dovecot, or nullptr
    const char* tlsPortKey;
};

void PrintTo(const Pop3Server& server, std::ostream* out) {
    *out << server.name;
}

class ReplyCorpusThroughPop3 : public ::testing::TestWithParam<Pop3Server> {};

TEST_P(ReplyCorpusThroughPop3, OnlyTheRepliesThatShouldReleaseDo) {
    const Pop3Server& pop = GetParam();
    if (QLatin1String(pop.name) == QLatin1String("Courier") && !TestEnv::courierUnpacked())
        GTEST_SKIP() << "Courier is not unpacked (scripts/install-deps.sh test does it)";
    QStringList args{QStringLiteral("--mail"), QStringLiteral("--user"),
                     kAccount + u'=' + kPassword};
    if (pop.flag)
        args << QLatin1String(pop.flag);
    TestEnv env;
    QString error;
    ASSERT_TRUE(env.start(args, &error)) << error.toStdString();
    TestEnv::trustOnly(env.caFile());
    const int port = env.json().value(QLatin1String(pop.tlsPortKey)).toInt();
    ASSERT_GT(port, 0);
    const QString server = QStringLiteral("pop3s://%1:%2").arg(env.mailHost()).arg(port);
    const PopLogin login{server, kAccount, kPassword};
    SmtpPop3Client concrete(SmtpPop3Options{5, 20});
    MailClient& client = concrete;

    const QJsonArray replies = corpusReplies();
    ASSERT_GE(replies.size(), 30);
    int released = 0;
    int held = 0;
    for (const QJsonValue& value : replies) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("file")).toString();
        SCOPED_TRACE(name.toStdString());

        // The pause: the listing just before the request, then the reply arrives.
        const BaselineResult baseline = client.RcvBaseline(login);
        ASSERT_TRUE(baseline.ok()) << baseline.failure;
        PauseMailbox pause;
        pause.baselineKnown = true;
        pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());

        QFile source(QStringLiteral(VANTREL_CORPUS_DIR "/") + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        // Stored as a delivery agent writes into a Maildir: LF line ends (GNU Mailutils reads
        // a file with CRLF ones as a message without headers).
        const QString copy = env.dir() + QStringLiteral("/corpus-") + name;
        QFile delivered(copy);
        ASSERT_TRUE(delivered.open(QIODevice::WriteOnly));
        delivered.write(source.readAll().replace("\r\n", "\n"));
        delivered.close();
        const QString answer = env.command(QStringLiteral("deliver %1 %2").arg(kAccount, copy));
        ASSERT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();

        const PollResult poll = client.RcvMail(login, pause);
        ASSERT_TRUE(poll.ok()) << poll.failure;
        ASSERT_EQ(poll.entries.size(), 1);
        EXPECT_EQ(poll.entries[0].subject, row.value(QStringLiteral("subject")).toString());
        EXPECT_EQ(poll.entries[0].fromAddress, row.value(QStringLiteral("address")).toString());

        const ReplyCriteria criteria(row.value(QStringLiteral("mobile")).toString(), true,
                                     kCorpusRequestTime, kAccount, server);
        const bool release = row.value(QStringLiteral("release")).toBool();
        EXPECT_EQ(findReply(poll.entries, criteria), release ? 0 : -1);
        EXPECT_EQ(forgedReplies(poll.entries, criteria).size(),
                  row.value(QStringLiteral("forged")).toBool() ? 1 : 0);
        (release ? released : held) += 1;
    }
    EXPECT_GT(released, 0);
    EXPECT_GT(held, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ReplyCorpusThroughPop3,
    ::testing::Values(Pop3Server{"Dovecot", nullptr, "pop3s_port"},
                      Pop3Server{"Mailutils", "--mailutils", "mailutils_pop3s_port"},
                      Pop3Server{"Courier", "--courier", "courier_pop3s_port"}),
    [](const ::testing::TestParamInfo<Pop3Server>& param) {
        return std::string(param.param.name);
    });

} // namespace
} // namespace vantrel
