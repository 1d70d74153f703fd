// Decides which mailbox entry, if any, is the phone's reply to this pause's request.
#pragma once

#include "mail_client.h"

#include <utility>

namespace vantrel {

struct ReplyCriteria {
    ReplyCriteria() = default;
    ReplyCriteria(QString mobile, bool baselineIsKnown, QDateTime requestedAt, QString account = {},
                  QString pop = {})
        : mobileAddress(std::move(mobile)), baselineKnown(baselineIsKnown),
          requestTime(std::move(requestedAt)), accountAddress(std::move(account)),
          popServer(std::move(pop)) {}

    QString mobileAddress; // the sender must be this address (ASCII case does not matter)
    bool baselineKnown = false;
    QDateTime requestTime; // used only when the baseline listing failed
    // Which Authentication-Results are the account's own server's: the account (its mail
    // domain) and the POP server box as typed (its host).
    QString accountAddress;
    QString popServer;
};

// Case-sensitive, exact search for the keyword anywhere in the text.
bool containsResumeKeyword(const QString& text);

// Index of the first entry that counts as the reply, or -1.
qsizetype findReply(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria);

// Entries that would count but for the account's own server recording a forged sender
// (DMARC failed, or SPF failed without a DKIM pass for the From domain), in mailbox order.
QList<qsizetype> forgedReplies(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria);

// The text for the message area when such a reply was refused (once per pause is enough).
QString forgedReplyNotice();

} // namespace vantrel
