// Things a poll found that the user should hear about while the printer stays paused: a server
// that lacks a command, a message that cannot be read, a reply that was not taken and why.
// Only the window's side words them; the pause shows each once.
#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace vantrel {

enum class NoticeKind : quint8 {
    // The server.
    LacksUidl,           // messages listed with LIST and judged by their Date
    LacksTop,            // headers read through RETR
    DuplicateIds,        // one id on several messages: judged by their Date
    LoginDelay,          // the server asks for `seconds` between logins: the polls keep that pace
    LoginDelayRefused,   // a login refused as too soon; the next comes after `seconds`
    HeadersNotRead,      // `count` polls in a row read none of the new messages' headers
    UnidentifiedMessage, // message `message` (and `count` - 1 more) listed without a usable id
    TooManyMessages,     // only the newest `count` messages are looked at
    SkippedMessage,      // message `message` is left alone for the pause, for `skip`
    // A message from the phone with the keyword that was not taken.
    ForgedReply,      // the own server recorded a forged sender
    CannotTellReply,  // the own server's verdict cannot be read
    StaleReply,       // dated before the request, or undated
    OtherThreadReply, // it answers other mail
    UnknownStamp,     // no stamp of the own server: a forged reply would look the same
};

// Why a message is left alone for the rest of the pause.
enum class SkipReason : quint8 {
    None,
    HeaderRefused,  // the server refused to send its header
    HeaderTooLarge, // over what a header may be
    CutRepeatedly,  // the connection was cut again and again while its header came
};

struct MailNotice {
    NoticeKind kind = NoticeKind::LacksUidl;
    QString place;       // "host:port" of the server; empty for the reply notices
    quint32 message = 0; // a message number of the session that found it
    qint64 count = 0;    // a number of messages or polls
    int seconds = -1;    // a login delay
    SkipReason skip = SkipReason::None;
    QString detail; // the server's own words, the password already scrubbed from them

    friend bool operator==(const MailNotice&, const MailNotice&) = default;
};

inline MailNotice mailNotice(NoticeKind kind, QString place = {}, quint32 message = 0) {
    MailNotice notice;
    notice.kind = kind;
    notice.place = std::move(place);
    notice.message = message;
    return notice;
}

// The same finding again: what it is about, whatever its figures and the server's words are
// by now. A pause shows a notice once, not once per figure.
inline bool sameFinding(const MailNotice& a, const MailNotice& b) {
    return a.kind == b.kind && a.place == b.place && a.message == b.message && a.skip == b.skip;
}

using MailNotices = QList<MailNotice>;

} // namespace vantrel
