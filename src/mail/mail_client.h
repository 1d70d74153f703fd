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
    QString fromAddress; // the one sender's address (no display name); empty unless exactly one
    QString subject;     // decoded (RFC 2047, ISO-2022-JP, Shift_JIS ...) to Unicode
    QDateTime date;      // invalid when the header is missing or unreadable
    QString inReplyTo;   // message id without angle brackets, empty when absent
    // Raw values of the Authentication-Results headers, topmost (latest added) first.
    QList<QByteArray> authenticationResults;
};

// What one pause has learnt about the mailbox: what was there before the request went out,
// and the headers already fetched, so a later poll in the same pause fetches none of them again.
struct PauseMailbox {
    bool baselineKnown = false;
    QSet<QString> baseline;
    QHash<QString, MailboxEntry> fetched;
    // Messages whose headers cannot be read (refused, over the size bound, cut short again and
    // again): not asked for again during this pause.
    QSet<QString> skipped;
    QHash<QString, int> failedFetches; // cut or timed-out header fetches per message
    QSet<QString> noticesGiven;        // each notice is given once per pause
    // What this pause has learnt about the server.
    bool serverLacksUidl = false; // messages are listed with LIST and judged by their Date
    bool serverLacksTop = false;  // the header part is read through RETR
    QString loginMechanism;       // the login mechanism that worked ("PLAIN", "APOP" ...)
    int loginDelaySeconds = -1;   // the server's least time between logins (RFC 2449)
    // Polls in a row that found new messages and read none of their headers in time.
    int pollsWithoutHeaders = 0;
};

// Every call answers in one way: `ok`, or `error`, a Japanese text for the user that says what
// failed and what to check, with the server's or the library's own words at its end.
struct SendResult {
    bool ok = false;
    QString error;
};

// The mailbox as it stood just before the request went out.
struct BaselineResult {
    bool ok = false;
    QStringList uidls;
    QString error;
};

// The messages that arrived since the baseline, in mailbox order.
struct PollResult {
    bool ok = false;
    QList<MailboxEntry> entries;
    QString error;
    QStringList notices; // things the user should hear once (a message skipped, a command missing)
    // New messages whose headers are left for the next poll: each poll fetches newest first
    // within its time budget.
    int headersPending = 0;
    // No login this time: the server's login delay has not run out since the last login.
    bool loginDeferred = false;
};

class MailClient {
public:
    virtual ~MailClient() = default;
    // Every call below may run on a worker thread and returns within bounded time.

    // The request to the phone over SMTP.
    virtual SendResult SendMail(const SmtpRequest& request) = 0;
    // A fresh login and the mailbox's message ids alone.
    virtual BaselineResult RcvBaseline(const PopLogin& login) = 0;
    // A fresh login, the ids, and the headers of each message that is neither in the baseline
    // nor already fetched in `pause` (which this call updates).
    virtual PollResult RcvMail(const PopLogin& login, PauseMailbox& pause) = 0;
};

} // namespace vantrel
