// Our mail client: the request to the phone over SMTP and the mailbox listing over POP3.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vantrel {

inline const QString kResumeKeyword = QStringLiteral("print_job_resume");

struct SmtpRequest {
    QString server;   // host, host:port, smtp://host[:port] or smtps://host[:port]
    QString to;       // the mobile address
    QString from;     // the account: envelope sender, From, and the AUTH user
    QString password; // used only when the server offers AUTH
    QString subject;
    QString body; // plain text, sent as text/plain UTF-8
};

struct PopLogin {
    QString server; // host, host:port, pop3://host[:port] or pop3s://host[:port]
    QString user;
    QString password;
};

struct MailboxEntry {
    QString uidl;
    QString fromAddress; // the sender's address alone, as written (no display name)
    QString subject;     // decoded (RFC 2047, ISO-2022-JP, Shift_JIS ...) to Unicode
    QDateTime date;      // invalid when the header is missing or unreadable
    QString inReplyTo;   // message id without angle brackets, empty when absent
};

struct UidlListing {
    bool ok = false;
    QStringList uidls;
    QString error;            // Japanese reason with the technical detail when !ok
    qint64 bytesReceived = 0; // for the benchmarks
};

// What one pause has learnt about the mailbox: what was there before the request went out,
// and the headers already fetched, so a later poll in the same pause fetches none of them again.
struct PauseMailbox {
    bool baselineKnown = false;
    QSet<QString> baseline;
    QHash<QString, MailboxEntry> fetched;
};

// Either a list (the messages that arrived since the baseline, in mailbox order) or one text.
struct MailboxListing {
    bool isList = false;
    QList<MailboxEntry> entries;
    QString text;             // the reason of a failure when !isList
    qint64 bytesReceived = 0; // for the benchmarks
    int headersFetched = 0;   // TOP commands sent by this call
    int connections = 0;      // connections opened by this call (1: one login for all commands)
};

class MailClient {
public:
    virtual ~MailClient() = default;
    // Every call below may run on a worker thread and returns within bounded time.

    // Empty when the server accepted the mail, otherwise a Japanese reason with the detail.
    virtual QString SendMail(const SmtpRequest& request) = 0;
    // A fresh login and UIDL alone.
    virtual UidlListing listUidls(const PopLogin& login) = 0;
    // `command` is "LIST": a fresh login, UIDL, and TOP n 0 for each message that is neither in
    // the baseline nor already fetched in `pause` (which this call updates).
    virtual MailboxListing RcvMail(const PopLogin& login, const QString& command,
                                   PauseMailbox& pause) = 0;
};

} // namespace vantrel
