// Decides which mailbox entry, if any, is the phone's reply to this pause's request.
#pragma once

#include "mail_client.h"

#include <utility>

namespace vantrel {

struct ReplyCriteria {
    ReplyCriteria() = default;
    ReplyCriteria(QString mobile, bool baselineIsKnown, QDateTime requestedAt, QString account = {},
                  QString pop = {}, QString request = {})
        : mobileAddress(std::move(mobile)), baselineKnown(baselineIsKnown),
          requestTime(std::move(requestedAt)), accountAddress(std::move(account)),
          popServer(std::move(pop)), requestId(std::move(request)) {}

    QString mobileAddress; // the sender must be this address (ASCII case does not matter)
    // Whether the poll could leave out what was there before the request. The Date rule
    // applies either way: a server that renumbers its ids makes old mail look new.
    bool baselineKnown = false;
    QDateTime requestTime; // no reply is dated earlier (less a small slack)
    // Which Authentication-Results are the account's own server's: the account (its mail
    // domain) and the POP server box as typed (its host).
    QString accountAddress;
    QString popServer;
    // This pause's request (without angle brackets): a reply that names earlier messages
    // must name it.
    QString requestId;
};

// Entries not judged yet (straight from parseHeaderBlock) judged against this pause: their
// threads against the request id, their Authentication-Results against the own server's
// stamp. Judged entries are left as they are.
void judgeEntry(MailboxEntry& entry, const ReplyCriteria& criteria);
void judgeEntry(MailboxEntry& entry, const QString& requestId, const OwnStamp& own);

// What one poll's entries came to.
struct ReplyJudgement {
    qsizetype reply = -1;     // the first entry that counts as the reply
    QList<qsizetype> forged;  // would count but for a forged sender the own server recorded
    qsizetype cannotTell = 0; // would count but the own server's verdict cannot be read
    qsizetype stale = 0;      // from the phone with the keyword, but dated before the request
    qsizetype elsewhere = 0;  // from the phone with the keyword, but answering other mail
    // A message from the phone's address with the keyword carried no stamp of the account's own
    // server that the tool recognises: a forged reply would look the same.
    bool unknownStamp = false;
};

ReplyJudgement judgeReplies(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria);

// Case-sensitive, exact search for the keyword anywhere in the text.
bool containsResumeKeyword(const QString& text);

// Index of the first entry that counts as the reply, or -1.
qsizetype findReply(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria);

// Entries that would count but for the account's own server recording a forged sender
// (DMARC failed, or SPF failed without a DKIM pass for the From domain), in mailbox order.
QList<qsizetype> forgedReplies(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria);

// The notices a judgement calls for: why a message from the phone with the keyword was not
// taken, when no reply was found (a found reply resumes), and a missing stamp of the own server
// either way.
MailNotices replyNotices(const ReplyJudgement& judgement);

} // namespace vantrel
