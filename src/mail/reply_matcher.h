// Decides which mailbox entry, if any, is the phone's reply to this pause's request.
#pragma once

#include "mail_client.h"

namespace vantrel {

struct ReplyCriteria {
    QString mobileAddress; // the sender must be this address (case does not matter)
    bool baselineKnown = false;
    QDateTime requestTime; // used only when the baseline listing failed
};

// Case-sensitive, exact search for the keyword anywhere in the text.
bool containsResumeKeyword(const QString& text);

// Index of the first entry that counts as the reply, or -1.
qsizetype findReply(const QList<MailboxEntry>& entries, const ReplyCriteria& criteria);

} // namespace vantrel
