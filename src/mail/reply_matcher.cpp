// The tests a mailbox entry must pass to resume the queue: fresh, from the phone (and not
// recorded as forged by the account's own server), keyword.
#include "reply_matcher.h"

#include "auth_results.h"
#include "sender_address.h"
#include "server_field.h"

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

// One well-formed address equal to the mobile box, ASCII case folded and nothing else: a
// second "@", a NUL or a Unicode look-alike is another sender.
bool isFromPhone(const MailboxEntry& entry, const ReplyCriteria& criteria) {
    return sameMailAddress(entry.fromAddress, criteria.mobileAddress.trimmed());
}

bool looksLikeTheReply(const MailboxEntry& entry, const ReplyCriteria& criteria) {
    return isFresh(entry, criteria) && isFromPhone(entry, criteria) &&
           containsResumeKeyword(entry.subject);
}

QStringList ownDomains(const ReplyCriteria& criteria) {
    const ServerFieldResult pop = parseServerField(criteria.popServer, MailService::Pop3);
    return ownAuthservDomains(criteria.accountAddress.trimmed(),
                              pop.ok ? pop.server.host : QString());
}

bool isForged(const MailboxEntry& entry, const QStringList& domains) {
    const QString fromDomain = entry.fromAddress.mid(entry.fromAddress.lastIndexOf(u'@') + 1);
    return recordsForgedSender(entry.authenticationResults, fromDomain, domains);
}

} // namespace

bool containsResumeKeyword(const QString& text) {
    return text.contains(kResumeKeyword, Qt::CaseSensitive);
}

qsizetype findReply(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria) {
    QStringList domains;
    bool domainsKnown = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MailboxEntry& entry = entries.at(i);
        if (!looksLikeTheReply(entry, criteria))
            continue;
        if (!domainsKnown) {
            domains = ownDomains(criteria);
            domainsKnown = true;
        }
        if (!isForged(entry, domains))
            return i;
    }
    return -1;
}

QList<qsizetype> forgedReplies(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria) {
    QList<qsizetype> forged;
    const QStringList domains = ownDomains(criteria);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MailboxEntry& entry = entries.at(i);
        if (looksLikeTheReply(entry, criteria) && isForged(entry, domains))
            forged.append(i);
    }
    return forged;
}

QString forgedReplyNotice() {
    return QStringLiteral(
        "携帯電話のアドレスを差出人にした「print_job_resume」のメールが届きましたが、"
        "受信サーバーの送信者認証で成りすましと判定されたため、印刷は再開していません。"
        "携帯電話から返信し直すか、ボタンを押して手で再開してください。"
        " (Authentication-Results: dmarc=fail または spf=fail)");
}

} // namespace vantrel
