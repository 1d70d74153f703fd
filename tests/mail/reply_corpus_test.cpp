// The reply corpus (tests/mail/corpus, written by real mail programs and in carriers' forms):
// our header reader gives the subject and sender that expected.json holds, and the reply
// check releases exactly the replies marked to release.
#include "mail/mail_mime.h"
#include "mail/reply_matcher.h"

#include "qt_printers.h"

#include <QDir>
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

QJsonObject corpus() {
    QFile file(QStringLiteral(VANTREL_CORPUS_DIR "/expected.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray corpusFile(const QString& name) {
    QFile file(QStringLiteral(VANTREL_CORPUS_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ReplyCorpus, HeaderReaderAgreesWithTheOracle) {
    const QJsonObject expected = corpus();
    const QJsonArray replies = expected.value(QStringLiteral("replies")).toArray();
    ASSERT_GE(replies.size(), 30) << "expected.json missing or short";
    const QString account = expected.value(QStringLiteral("account")).toString();
    int releases = 0;
    for (const QJsonValue& value : replies) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("file")).toString();
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = corpusFile(name);
        ASSERT_FALSE(data.isEmpty());
        const MailboxEntry entry = parseHeaderBlock(data);
        EXPECT_EQ(entry.subject, row.value(QStringLiteral("subject")).toString());
        EXPECT_EQ(entry.fromAddress, row.value(QStringLiteral("address")).toString());
        const bool release = row.value(QStringLiteral("release")).toBool();
        releases += release ? 1 : 0;
        const ReplyCriteria criteria(row.value(QStringLiteral("mobile")).toString(), true,
                                     kCorpusRequestTime, account,
                                     QStringLiteral("pop3s://pop.example.test"));
        EXPECT_EQ(findReply({entry}, criteria), release ? 0 : -1);
        EXPECT_EQ(forgedReplies({entry}, criteria).size(),
                  row.value(QStringLiteral("forged")).toBool() ? 1 : 0);
    }
    // Both kinds are in the corpus, so neither answer alone passes.
    EXPECT_GT(releases, 0);
    EXPECT_LT(releases, replies.size());
}

} // namespace
} // namespace vantrel
