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

// A random message id (without angle brackets) in the account's domain, in the form of the
// tool's requests.
QString newMessageId(const QString& account);

// True when `id` (without angle brackets) has the form newMessageId gives: one of our requests.
bool isRequestMessageId(QStringView id);

// A Date value (RFC 5322, its obsolete forms included: CFWS around ":", two- and three-digit
// years) as the earliest instant it can mean: a zone RFC 5322 does not define, or none, is
// read at UTC+14, except "JST" (+0900). Invalid when it cannot be read.
QDateTime readMailDate(QByteArrayView value);

// One "TOP n 0" header block read into an entry (uidl left empty); a pure function of the
// bytes. The subject decoded as decodeHeaderText does, the sender as singleMailboxAddress reads
// it (empty unless the block has one From field with one mailbox), Date as readMailDate reads
// it (invalid when there are two), whether a Message-ID is one of our requests, the ids of
// In-Reply-To and References, and each Authentication-Results header as readAuthStamp reads it
// for the From domain. Nothing is judged against a pause yet.
MailboxEntry parseHeaderBlock(const QByteArray& block);

} // namespace vantrel
