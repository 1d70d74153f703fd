// The three tests a mailbox entry must pass to resume the queue: fresh, from the phone, keyword.
#include "reply_matcher.h"

namespace vantrel {

namespace {

// Mail clocks drift and Date is second-grained; a reply written on the phone right after the
// request may carry a slightly earlier time.
constexpr qint64 kDateSlackSeconds = 2 * 60;

bool isFresh(const MailboxEntry& entry, const ReplyCriteria& criteria) {
    if (criteria.baselineKnown)
        return true; // RcvMail lists only messages that were not in the baseline
    return entry.date.isValid() && criteria.requestTime.isValid() &&
           entry.date >= criteria.requestTime.addSecs(-kDateSlackSeconds);
}

bool isFromPhone(const MailboxEntry& entry, const ReplyCriteria& criteria) {
    const QString mobile = criteria.mobileAddress.trimmed();
    return !mobile.isEmpty() &&
           entry.fromAddress.trimmed().compare(mobile, Qt::CaseInsensitive) == 0;
}

} // namespace

bool containsResumeKeyword(const QString& text) {
    return text.contains(kResumeKeyword, Qt::CaseSensitive);
}

qsizetype findReply(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria) {
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MailboxEntry& entry = entries.at(i);
        if (isFresh(entry, criteria) && isFromPhone(entry, criteria) &&
            containsResumeKeyword(entry.subject))
            return i;
    }
    return -1;
}

} // namespace vantrel
