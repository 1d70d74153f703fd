// The reply corpus through the real POP3 path: each reply is delivered into the private
// Dovecot's maildir, and the poll (CurlMailClient's RcvMail against the pause's baseline, then
// findReply) decides. The replies marked to release do; the others do not.
#include "mail/curl_mail_client.h"
#include "mail/reply_matcher.h"

#include "qt_printers.h"
#include "test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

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

TEST(ReplyCorpusThroughPop3, OnlyTheRepliesThatShouldReleaseDo) {
    TestEnv env;
    QString error;
    ASSERT_TRUE(env.start(
        {QStringLiteral("--mail"), QStringLiteral("--user"), kAccount + u'=' + kPassword}, &error))
        << error.toStdString();
    qputenv("SSL_CERT_FILE", QFile::encodeName(env.caFile()));
    qunsetenv("SSL_CERT_DIR");
    const QString server = QStringLiteral("pop3s://%1:%2").arg(env.mailHost()).arg(env.pop3sPort());
    const PopLogin login{server, kAccount, kPassword};
    CurlMailClient concrete(CurlMailOptions{5, 20});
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
        ASSERT_TRUE(baseline.ok) << baseline.error.toStdString();
        PauseMailbox pause;
        pause.baselineKnown = true;
        pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());

        QFile source(QStringLiteral(VANTREL_CORPUS_DIR "/") + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString copy = env.dir() + QStringLiteral("/corpus-") + name;
        ASSERT_TRUE(source.copy(copy));
        const QString answer = env.command(QStringLiteral("deliver %1 %2").arg(kAccount, copy));
        ASSERT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();

        const PollResult poll = client.RcvMail(login, pause);
        ASSERT_TRUE(poll.ok) << poll.error.toStdString();
        ASSERT_EQ(poll.entries.size(), 1);
        EXPECT_EQ(poll.entries[0].subject, row.value(QStringLiteral("subject")).toString());
        EXPECT_EQ(poll.entries[0].fromAddress, row.value(QStringLiteral("address")).toString());

        const ReplyCriteria criteria(row.value(QStringLiteral("mobile")).toString(), true,
                                     QDateTime::currentDateTime(), kAccount, server);
        const bool release = row.value(QStringLiteral("release")).toBool();
        EXPECT_EQ(findReply(poll.entries, criteria), release ? 0 : -1);
        EXPECT_EQ(forgedReplies(poll.entries, criteria).size(),
                  row.value(QStringLiteral("forged")).toBool() ? 1 : 0);
        (release ? released : held) += 1;
    }
    EXPECT_GT(released, 0);
    EXPECT_GT(held, 0);
}

} // namespace
} // namespace vantrel
