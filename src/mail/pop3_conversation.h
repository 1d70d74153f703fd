// One POP3 call's dialogue with the server: the connection (TLS or STLS), the capabilities, the
// login through the mechanisms the server offers, and the listings. What went wrong is kept as
// a Failure, the server's words scrubbed of the password.
#pragma once

#include "failure/failure.h"
#include "pop3_replies.h"
#include "pop3_session.h"
#include "server_field.h"
#include "smtp_pop3_client.h"
#include "uidl_listing.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <memory>

namespace vantrel::pop3 {

enum class Mechanism { CramMd5, Apop, Plain, Login, UserPass };

// "PLAIN", "APOP" ... for a Mechanism given as int; empty for none.
QString mechanismName(int mechanism);

// 300,000 UIDL lines of the longest ids fit; more is not a mailbox.
inline constexpr qint64 kMaxListingBytes = 32 * 1024 * 1024;

class Conversation {
public:
    Conversation(const MailServer& server, const PopLogin& login, const SmtpPop3Options& options);

    // `preferred`: the mechanism that worked before (a Mechanism as int, -1 for none).
    bool login(int preferred = -1);
    int mechanismUsed() const { return used_; }
    // The last login was refused with [LOGIN-DELAY].
    bool refusedForDelay() const { return failure_.kind == FailureKind::LoginTooSoon; }
    // The server's words of the last refusal, scrubbed and cut for the user.
    QString refusalWords() const { return scrubbedWords(refusal_); }
    QString scrubbedWords(const QByteArray& line) const;
    // The listing of `kind`; `refused` when the server answered -ERR to the command.
    bool list(ListingKind kind, ListingBuilder& builder, bool& refused);
    void quit() {
        if (session_ && session_->usable())
            session_->sendLine("QUIT");
    }

    // What went wrong last, as the step `step` reports it.
    vantrel::Failure failure(FailureStep step) const {
        vantrel::Failure failure = failure_;
        failure.step = step;
        return failure;
    }
    qint64 bytesReceived() const {
        return bytesBefore_ + (session_ ? session_->bytesReceived() : 0);
    }
    int connections() const { return connections_; }
    Session* session() { return session_.get(); }
    const Capabilities& capabilities() const { return caps_; }
    const QDeadlineTimer& deadline() const { return deadline_; }
    // The header fetches get at least a third of the exchange's time of their own, however
    // long the greeting, the login and the listing took: a slow server must not turn every
    // poll into one that reads nothing. A call thus ends within 4/3 of the exchange time.
    void beginFetching();
    // Stop sending new header fetches once two thirds of their time are gone.
    bool timeToStop() const { return deadline_.remainingTime() < fetchMs_ / 3; }
    const MailServer& server() const { return server_; }

    // The session's fault as this call's failure; always false.
    bool transportFailure();
    // A failure the server's answer makes (`serverLine` its words); always false.
    bool problem(FailureKind kind, Remedy remedy, const QByteArray& serverLine = {},
                 int number = -1);

private:
    bool connect();
    bool startTlsIfWanted();
    bool readCapabilities();
    bool attempt(Mechanism mechanism, Status& status);
    bool userLoginDelay();
    bool saslStep(const QByteArray& answer, Status& status, QByteArray* challenge);
    QList<Mechanism> mechanismsToTry(int preferred) const;

    SigpipeBlock sigpipe_; // first: it outlives every session of the call
    MailServer server_;
    QByteArray user_;
    QByteArray password_;
    QString passwordText_;
    qint64 totalMs_;
    qint64 fetchMs_ = totalMs_;
    QDeadlineTimer deadline_;
    Limits limits_;
    std::unique_ptr<Session> session_;
    Capabilities caps_;
    vantrel::Failure failure_;
    QByteArray refusal_; // the server's last refusal of a login
    qint64 bytesBefore_ = 0;
    int connections_ = 0;
    int used_ = -1;
};

} // namespace vantrel::pop3
