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

MailNotices replyNotices(const ReplyJudgement& judgement) {
    MailNotices notices;
    if (judgement.reply < 0) {
        if (!judgement.forged.isEmpty())
            notices.append(mailNotice(NoticeKind::ForgedReply));
        if (judgement.cannotTell > 0)
            notices.append(mailNotice(NoticeKind::CannotTellReply));
        if (judgement.stale > 0)
            notices.append(mailNotice(NoticeKind::StaleReply));
        if (judgement.elsewhere > 0)
            notices.append(mailNotice(NoticeKind::OtherThreadReply));
    }
    if (judgement.unknownStamp)
        notices.append(mailNotice(NoticeKind::UnknownStamp));
    return notices;
}

} // namespace vantrel
