// GMime at the edges of the mail client: the request mail out, the reply headers in.
#pragma once

#include "mail_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace vantrel {

// The request as it goes into SMTP DATA: From, To, Subject (as given), Date, Message-ID,
// MIME-Version and a text/plain UTF-8 body, with CRLF line ends.
QByteArray buildRequestMessage(const SmtpRequest& request, const QDateTime& date,
                               const QString& messageId);

// A random message id (without angle brackets) in the account's domain.
QString newMessageId(const QString& account);

// One "TOP n 0" header block read into an entry (uidl left empty); a pure function of the
// bytes. The subject decoded as decodeHeaderText does, the sender as singleMailboxAddress reads
// it (empty unless the block has one From field with one mailbox), Date, In-Reply-To and the
// Authentication-Results values.
MailboxEntry parseHeaderBlock(const QByteArray& block);

} // namespace vantrel
