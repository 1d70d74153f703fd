// The reply matcher over header blocks the server sent, read as the mail client reads them.
#include "fuzz_support.h"
#include "mail/mail_mime.h"
#include "mail/reply_matcher.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace vantrel;

namespace {

constexpr int kMaxEntries = 8;
constexpr std::size_t kMaxBlock = 1024;

// Only ASCII letters fold: a look-alike from Unicode case folding is another address.
QString asciiLower(const QString& text) {
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    ReplyCriteria criteria;
    criteria.mobileAddress = QString::fromStdString(input.ConsumeRandomLengthString(80));
    criteria.baselineKnown = input.ConsumeBool();
    // The account and POP server decide whose Authentication-Results count.
    criteria.accountAddress = QString::fromStdString(input.ConsumeRandomLengthString(60));
    criteria.popServer = QString::fromStdString(input.ConsumeRandomLengthString(60));
    if (input.ConsumeBool()) {
        // Around the dates the seeds carry, so the freshness rule is exercised both ways.
        criteria.requestTime = QDateTime::fromSecsSinceEpoch(
            input.ConsumeIntegralInRange<qint64>(1'700'000'000, 1'800'000'000), Qt::UTC);
    }
    QList<MailboxEntry> entries;
    while (input.remaining_bytes() > 0 && entries.size() < kMaxEntries) {
        const std::string block = input.ConsumeRandomLengthString(kMaxBlock);
        MailboxEntry entry = parseHeaderBlock(QByteArray::fromStdString(block));
        entry.uidl = QString::number(entries.size() + 1);
        entries.append(entry);
    }

    if (input.ConsumeBool())
        criteria.requestId = QString::fromStdString(input.ConsumeRandomLengthString(60));
    const qsizetype found = findReply(entries, criteria);
    const QList<qsizetype> forged = forgedReplies(entries, criteria);
    for (const qsizetype i : forged)
        fuzz::check(i >= 0 && i < entries.size() && i != found, "a forged reply was taken");
    if (found == -1)
        return 0;
    fuzz::check(found >= 0 && found < entries.size(), "reply index outside the list");
    const MailboxEntry& reply = entries.at(found);
    fuzz::check(containsResumeKeyword(reply.subject), "reply without the keyword in its subject");
    fuzz::check(!criteria.mobileAddress.trimmed().isEmpty(),
                "reply matched an empty phone address");
    // The sender is the phone's address and nothing else, ASCII case folded only.
    fuzz::check(asciiLower(reply.fromAddress.trimmed()) ==
                    asciiLower(criteria.mobileAddress.trimmed()),
                "reply from an address that is not the phone's");
    // The Date rule holds with or without a baseline.
    fuzz::check(reply.date.isValid() && criteria.requestTime.isValid(),
                "reply taken without dates");
    fuzz::check(reply.date >= criteria.requestTime.addSecs(-2 * 60),
                "reply from well before the request taken");
    fuzz::check(!reply.ownRequest, "one of our own requests taken as the reply");
    // It answers this request or names nothing it answers; its own server did not object.
    MailboxEntry judged = reply;
    judgeEntry(judged, criteria);
    fuzz::check(judged.thread != ThreadLink::Elsewhere, "reply to another message taken");
    fuzz::check(judged.sender == SenderCheck::Clean || judged.sender == SenderCheck::NoOwnStamp,
                "reply taken against its own server's verdict");
    return 0;
}
