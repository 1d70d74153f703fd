// The tests a mailbox entry must pass to resume the queue: not a request of ours, from the
// phone, the keyword, dated after the request, answering this request if it names what it
// answers, and not recorded as forged (or unreadably) by the account's own server.
#include "reply_matcher.h"

#include "sender_address.h"
#include "server_field.h"

namespace vantrel {

namespace {

// Mail clocks drift and Date is second-grained; a reply written on the phone right after the
// request may carry a slightly earlier time.
constexpr qint64 kDateSlackSeconds = 2 * 60;

bool isFresh(const MailboxEntry& entry, const ReplyCriteria& criteria) {
    return entry.date.isValid() && criteria.requestTime.isValid() &&
           entry.date >= criteria.requestTime.addSecs(-kDateSlackSeconds);
}

// One well-formed address equal to the mobile box, ASCII case folded and nothing else: a
// second "@", a NUL or a Unicode look-alike is another sender.
bool isFromPhone(const MailboxEntry& entry, const ReplyCriteria& criteria) {
    return sameMailAddress(entry.fromAddress, criteria.mobileAddress.trimmed());
}

OwnStamp ownStamp(const ReplyCriteria& criteria) {
    const ServerFieldResult pop = parseServerField(criteria.popServer, MailService::Pop3);
    return ownAuthStamp(criteria.accountAddress.trimmed(), pop.ok() ? pop.server.host : QString());
}

} // namespace

void judgeEntry(MailboxEntry& entry, const QString& requestId, const OwnStamp& own) {
    if (entry.thread == ThreadLink::Unjudged) {
        if (entry.threadIds.isEmpty())
            entry.thread = ThreadLink::None;
        else
            entry.thread = !requestId.isEmpty() && entry.threadIds.contains(requestId)
                               ? ThreadLink::ThisRequest
                               : ThreadLink::Elsewhere;
        entry.threadIds.clear();
    }
    if (entry.sender == SenderCheck::Unjudged) {
        entry.sender = judgeSender(entry.authStamps, own);
        entry.authStamps.clear();
    }
}

void judgeEntry(MailboxEntry& entry, const ReplyCriteria& criteria) {
    judgeEntry(entry, criteria.requestId, ownStamp(criteria));
}

ReplyJudgement judgeReplies(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria) {
    ReplyJudgement judgement;
    OwnStamp own;
    bool ownKnown = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MailboxEntry& listed = entries.at(i);
        // The tool's own request comes back when the phone's box is the account's, or when
        // the phone forwards it: never the reply.
        if (listed.ownRequest || !isFromPhone(listed, criteria))
            continue;
        MailboxEntry entry = listed;
        if (entry.thread == ThreadLink::Unjudged || entry.sender == SenderCheck::Unjudged) {
            if (!ownKnown) {
                own = ownStamp(criteria);
                ownKnown = true;
            }
            judgeEntry(entry, criteria.requestId, own);
        }
        if (!containsResumeKeyword(entry.subject))
            continue;
        if (entry.sender == SenderCheck::NoOwnStamp)
            judgement.unknownStamp = true;
        if (!isFresh(entry, criteria)) {
            ++judgement.stale;
            continue;
        }
        if (entry.thread == ThreadLink::Elsewhere) {
            ++judgement.elsewhere;
            continue;
        }
        switch (entry.sender) {
        case SenderCheck::Forged:
            judgement.forged.append(i);
            break;
        case SenderCheck::CannotTell:
        case SenderCheck::Unjudged:
            ++judgement.cannotTell;
            break;
        case SenderCheck::Clean:
        case SenderCheck::NoOwnStamp:
            if (judgement.reply < 0)
                judgement.reply = i;
            break;
        }
    }
    return judgement;
}

bool containsResumeKeyword(const QString& text) {
    return text.contains(kResumeKeyword, Qt::CaseSensitive);
}

qsizetype findReply(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria) {
    return judgeReplies(entries, criteria).reply;
}

QList<qsizetype> forgedReplies(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria) {
    return judgeReplies(entries, criteria).forged;
}

// Each says what came, that the printer stays paused, and what to do, short enough that the
// message area shows it whole beside the waiting line.
QString forgedReplyNotice() {
    return QStringLiteral(
        "携帯のアドレスから「print_job_resume」が届きましたが、受信サーバーの送信者"
        "認証で成りすましと判定されたため、一時停止のままです。携帯から返信し直す"
        "か、ボタンで再開してください。");
}

QString cannotTellReplyNotice() {
    return QStringLiteral(
        "携帯のアドレスから「print_job_resume」が届きましたが、受信サーバーの送信者"
        "認証の記録を読み取れず、成りすましでないと確かめられないため、一時停止の"
        "ままです。携帯から返信し直すか、ボタンで再開してください。");
}

QString staleReplyNotice() {
    return QStringLiteral(
        "携帯のアドレスから「print_job_resume」が届きましたが、日付が今回の依頼より"
        "前か読み取れないため、一時停止のままです。携帯の時計を確かめて返信し直す"
        "か、ボタンで再開してください。");
}

QString otherThreadReplyNotice() {
    return QStringLiteral(
        "携帯のアドレスから「print_job_resume」が届きましたが、今回の依頼ではなく別"
        "のメール (以前の依頼など) への返信のため、一時停止のままです。今回の依頼"
        "メールに返信するか、ボタンで再開してください。");
}

QString unknownStampNotice() {
    return QStringLiteral(
        "このアカウントでは受信サーバーの送信者認証の記録 (Authentication-Results) "
        "が見当たらず、携帯のアドレスを名乗る成りすましの返信を見分けられません。");
}

QStringList replyNotices(const ReplyJudgement& judgement) {
    QStringList notices;
    if (judgement.reply >= 0) {
        if (judgement.unknownStamp)
            notices.append(unknownStampNotice());
        return notices;
    }
    if (!judgement.forged.isEmpty())
        notices.append(forgedReplyNotice());
    if (judgement.cannotTell > 0)
        notices.append(cannotTellReplyNotice());
    if (judgement.stale > 0)
        notices.append(staleReplyNotice());
    if (judgement.elsewhere > 0)
        notices.append(otherThreadReplyNotice());
    if (judgement.unknownStamp)
        notices.append(unknownStampNotice());
    return notices;
}

} // namespace vantrel
