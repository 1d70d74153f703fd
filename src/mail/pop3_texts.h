// The Japanese texts of the POP3 side: what failed, what to check, and the server's or the
// library's own words in a bracket at the end.
#pragma once

#include "pop3_session.h"
#include "server_field.h"

#include <QByteArray>
#include <QString>

namespace vantrel::pop3 {

extern const QString kListFailed;   // "メールボックスを確認できませんでした"
extern const QString kAccountLabel; // the account box, as the window names it

// What went wrong, as the user reads it in the message area.
enum class Problem {
    Transport,       // the session's Failure says what
    NoStls,          // STLS required but not offered or refused
    NoSafeLogin,     // only plain-text logins offered on an unencrypted connection
    LoginRefused,    // every mechanism tried was refused
    MailboxInUse,    // -ERR [IN-USE]
    LoginDelay,      // -ERR [LOGIN-DELAY]: the login came sooner than the server allows
    ListingRefused,  // UIDL and LIST both refused
    TooManyMessages, // over what a listing may hold
    BadListing,      // a listing line that is not "n id" / "n size"
    DuplicateIds,    // the baseline cannot tell messages apart
};

struct FailureFacts {
    Problem problem = Problem::Transport;
    Failure failure = Failure::None;
    QString detail;        // library's or system's words
    QByteArray serverLine; // the server's refusal, when there was one
    int delaySeconds = -1; // LoginDelay: the server's least time between logins, when said
};

// `user` gives the AUTH PLAIN form of the password, which is scrubbed as well.
QString failureText(const MailServer& server, const FailureFacts& facts, const QString& password,
                    const QString& user = {});

// Notices, each given once per pause.
QString lacksUidlNotice(const MailServer& server);
QString lacksTopNotice(const MailServer& server);
QString duplicateIdsNotice(const MailServer& server);
// The server asks for `seconds` between logins (CAPA LOGIN-DELAY): the polls keep that pace.
QString loginDelayNotice(const MailServer& server, int seconds);
// A poll's login was refused as too soon; the next comes after `seconds`. `serverWords` are
// the server's, the password already scrubbed from them.
QString loginDelayRefusedNotice(const MailServer& server, int seconds, const QString& serverWords);
// New messages whose headers could not be read in time, poll after poll.
QString headersNotReadNotice(const MailServer& server, int polls);
// Listing lines whose message cannot be identified, and a listing over what is kept.
QString unidentifiedMessageNotice(const MailServer& server, quint32 number, qsizetype count);
QString tooManyMessagesNotice(const MailServer& server, qsizetype kept);
QString skippedMessageNotice(const MailServer& server, quint32 number, const QString& why,
                             const QByteArray& serverLine);

} // namespace vantrel::pop3
