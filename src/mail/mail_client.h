// Our mail client: the request to the phone over SMTP and the mailbox listing over POP3.
#pragma once

#include "auth_results.h"
#include "failure/failure.h"
#include "mail_notice.h"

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
    // Without angle brackets; the pause that sends it knows it, so that a reply can be matched
    // with it. Empty: SendMail makes one.
    QString messageId = {};
};

struct PopLogin {
    QString server; // host, host:port, pop3://host[:port] or pop3s://host[:port]
    QString user;
    QString password;
};

// How a message's In-Reply-To and References stand to this pause's request.
enum class ThreadLink : quint8 {
    Unjudged,    // not judged yet: the ids are still with the entry
    None,        // the message names no earlier message (phones' mailers may drop them)
    ThisRequest, // this pause's request is among them
    Elsewhere,   // it answers something else: an earlier request, or another mail
};

// What the reply check needs of one message, and no more: a pause may list thousands.
struct MailboxEntry {
    QString uidl;
    QString fromAddress; // the one sender's address (no display name); empty unless exactly one
    QString subject;     // decoded (RFC 2047, ISO-2022-JP, Shift_JIS ...) to Unicode
    // The earliest instant the Date can mean (a Date in an unknown zone is read as if written
    // at UTC+14); invalid when the header is missing or unreadable.
    QDateTime date;
    bool ownRequest = false; // its Message-ID has the form of the tool's own requests
    // In-Reply-To and References ids (bounded in number), until judged against the request.
    QStringList threadIds;
    ThreadLink thread = ThreadLink::Unjudged;
    // The Authentication-Results headers, topmost (latest added) first, until judged.
    QList<AuthStamp> authStamps;
    SenderCheck sender = SenderCheck::Unjudged;
};

// What one pause has learnt about the mailbox: what was there before the request went out,
// and the headers already fetched, so a later poll in the same pause fetches none of them again.
struct PauseMailbox {
    // What the reply check needs to judge a message as soon as its header is read, so that
    // only its verdicts are kept: this pause's request id.
    QString requestId;
    bool baselineKnown = false;
    QSet<QString> baseline;
    QHash<QString, MailboxEntry> fetched;
    // Messages whose headers cannot be read (refused, over the size bound, cut short again and
    // again): not asked for again during this pause.
    QSet<QString> skipped;
    QHash<QString, int> failedFetches; // cut or timed-out header fetches per message
    // What this pause has learnt about the server.
    bool serverLacksUidl = false; // messages are listed with LIST and judged by their Date
    bool serverLacksTop = false;  // the header part is read through RETR
    QString loginMechanism;       // the login mechanism that worked ("PLAIN", "APOP" ...)
    int loginDelaySeconds = -1;   // the server's least time between logins (RFC 2449)
    // Polls in a row that found new messages and read none of their headers in time.
    int pollsWithoutHeaders = 0;
};

// The request went out, or the failure says what failed, where, why and what to check, with
// the server's or the library's own words as its detail.
struct SendResult {
    Failure failure;
    bool ok() const { return !failure; }
};

// The mailbox as it stood just before the request went out (step ListMailbox when it failed).
struct BaselineResult {
    Failure failure;
    QStringList uidls;
    bool ok() const { return !failure; }
};

// The messages that arrived since the baseline, in mailbox order (step PollMailbox when it
// failed).
struct PollResult {
    Failure failure;
    QList<MailboxEntry> entries;
    // What this poll found that the user should hear about: a condition is reported by every
    // poll that finds it, an event by the poll it happened in; the pause shows each once.
    MailNotices notices;
    // New messages whose headers are left for the next poll: each poll fetches newest first
    // within its time budget.
    int headersPending = 0;
    // No login this time: the server's login delay has not run out since the last login.
    bool loginDeferred = false;
    bool ok() const { return !failure; }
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
