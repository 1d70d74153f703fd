// The POP3 dialogue of one call: connection, capabilities, login fallbacks, listings, and what
// a failure of each comes to.
#include "pop3_conversation.h"

#include "secret_scrub.h"

namespace vantrel::pop3 {

namespace {

// What the server or the library said, as much as the message area shows; the password goes
// before the cut, so no cut leaves its first characters.
constexpr qsizetype kWordsChars = 300;

struct FaultMeaning {
    FailureKind kind;
    Remedy remedy;
};

FaultMeaning meaning(Fault fault) {
    switch (fault) {
    case Fault::Resolve:
        return {FailureKind::HostNotFound, Remedy::CheckServerName};
    case Fault::Connect:
        return {FailureKind::ConnectRefused, Remedy::CheckServerAndPort};
    case Fault::ConnectTime:
        return {FailureKind::ConnectTimedOut, Remedy::CheckNetwork};
    case Fault::Timeout:
        return {FailureKind::TimedOut, Remedy::TryLater};
    case Fault::Tls:
        return {FailureKind::TlsFailed, Remedy::CheckServerAndPort};
    case Fault::Certificate:
        return {FailureKind::CertificateUntrusted, Remedy::CheckServerName};
    case Fault::CertificateName:
        return {FailureKind::CertificateNameMismatch, Remedy::CheckServerName};
    case Fault::CertificateExpired:
        return {FailureKind::CertificateExpired, Remedy::None};
    case Fault::Closed:
        return {FailureKind::ConnectionCut, Remedy::None}; // the next poll tries again
    case Fault::LineTooLong:
    case Fault::TooLarge:
        return {FailureKind::TooLarge, Remedy::None};
    case Fault::Protocol:
        return {FailureKind::BadReply, Remedy::CheckServerAndPort};
    case Fault::Refused:
        return {FailureKind::Refused, Remedy::CheckServerAndPort};
    case Fault::None:
        break;
    }
    return {FailureKind::Internal, Remedy::None};
}

} // namespace

QString mechanismName(int mechanism) {
    switch (static_cast<Mechanism>(mechanism)) {
    case Mechanism::CramMd5:
        return QStringLiteral("CRAM-MD5");
    case Mechanism::Apop:
        return QStringLiteral("APOP");
    case Mechanism::Plain:
        return QStringLiteral("PLAIN");
    case Mechanism::Login:
        return QStringLiteral("LOGIN");
    case Mechanism::UserPass:
        return QStringLiteral("USER/PASS");
    }
    return {};
}

Conversation::Conversation(const MailServer& server, const PopLogin& login,
                           const SmtpPop3Options& options)
    : server_(server), user_(login.user.toUtf8()), password_(login.password.toUtf8()),
      passwordText_(login.password),
      totalMs_(static_cast<qint64>(options.exchangeTimeoutSeconds) * 1000), deadline_(totalMs_) {
    limits_.connectMs = static_cast<int>(options.connectTimeoutSeconds * 1000);
}

QString Conversation::scrubbedWords(const QByteArray& line) const {
    return scrubbed(QString::fromUtf8(line), passwordText_, QString::fromUtf8(user_), kWordsChars);
}

void Conversation::beginFetching() {
    const qint64 own = totalMs_ / 3;
    const qint64 left = deadline_.remainingTime();
    fetchMs_ = qMax(left, own);
    if (left < own) {
        deadline_ = QDeadlineTimer(own);
        if (session_)
            session_->setDeadline(deadline_);
    }
}

bool Conversation::transportFailure() {
    const Fault fault = session_ ? session_->fault() : Fault::Closed;
    const FaultMeaning what = meaning(fault);
    failure_ = {};
    failure_.kind = what.kind;
    failure_.remedy = what.remedy;
    failure_.place = server_.display();
    if (session_)
        failure_.detail =
            scrubbed(session_->detail(), passwordText_, QString::fromUtf8(user_), kWordsChars);
    if (fault == Fault::ConnectTime)
        failure_.number = limits_.connectMs / 1000;
    if (fault == Fault::Refused && session_ && failure_.detail.isEmpty())
        failure_.detail = scrubbedWords(session_->greeting());
    return false;
}

bool Conversation::problem(FailureKind kind, Remedy remedy, const QByteArray& serverLine,
                           int number) {
    failure_ = {};
    failure_.kind = kind;
    failure_.remedy = remedy;
    failure_.place = server_.display();
    failure_.detail = scrubbedWords(serverLine);
    failure_.number = number;
    refusal_ = serverLine;
    return false;
}

bool Conversation::readCapabilities() {
    caps_ = {};
    Status status;
    if (!session_->command("CAPA", status))
        return transportFailure();
    if (!status.ok)
        return true; // an RFC 1939 server without CAPA: nothing known
    caps_.known = true;
    if (!session_->readMultiLine(64 * 1024, [this](const QByteArray& line) {
            addCapabilityLine(caps_, line);
            return true;
        }))
        return transportFailure();
    return true;
}

bool Conversation::connect() {
    if (session_)
        bytesBefore_ += session_->bytesReceived();
    session_ = std::make_unique<Session>(deadline_, limits_);
    ++connections_;
    const bool implicitTls = server_.security == TransportSecurity::ImplicitTls;
    if (!session_->open(server_.host, server_.asciiHost.toLatin1(), server_.port, implicitTls))
        return transportFailure();
    if (!readCapabilities())
        return false;
    if (!implicitTls && !startTlsIfWanted())
        return false;
    if (caps_.utf8) {
        // RFC 6856: only in the AUTHORIZATION state. A refusal changes nothing else.
        Status status;
        if (!session_->command("UTF8", status))
            return transportFailure();
    }
    return true;
}

bool Conversation::startTlsIfWanted() {
    const bool required = server_.security == TransportSecurity::StartTlsRequired;
    // Without CAPA nothing says STLS is missing: a required STLS is tried all the same.
    if (!caps_.stls && !(required && !caps_.known))
        return !required || problem(FailureKind::TlsNotOffered, Remedy::CheckServerAndPort);
    Status status;
    if (!session_->command("STLS", status))
        return transportFailure();
    if (!status.ok)
        return !required ||
               problem(FailureKind::TlsNotOffered, Remedy::CheckServerAndPort, status.line);
    if (!session_->startTls())
        return transportFailure();
    // RFC 2595: what was said before TLS no longer counts.
    return readCapabilities();
}

bool Conversation::saslStep(const QByteArray& answer, Status& status, QByteArray* challenge) {
    if (!session_->sendLine(answer) || !session_->readReplyLine(status.line))
        return transportFailure();
    status.ok = status.line.startsWith("+OK");
    if (challenge && status.line.startsWith('+') && !status.ok) {
        *challenge = status.line.mid(1).trimmed();
        return true;
    }
    if (!status.ok && !status.line.startsWith("-ERR")) {
        session_->fail(Fault::Protocol, QString::fromUtf8(status.line));
        return transportFailure();
    }
    if (!status.ok)
        session_->fail(Fault::Refused);
    return true;
}

// RFC 2449: a LOGIN-DELAY said with USER before login may differ for this user, and CAPA after
// login says the user's. Only that value is taken from it; a refused CAPA changes nothing.
bool Conversation::userLoginDelay() {
    if (!caps_.loginDelayPerUser)
        return true;
    Status status;
    if (!session_->command("CAPA", status))
        return transportFailure();
    if (!status.ok)
        return true;
    Capabilities user;
    if (!session_->readMultiLine(64 * 1024, [&user](const QByteArray& line) {
            addCapabilityLine(user, line);
            return true;
        }))
        return transportFailure();
    if (user.loginDelaySeconds >= 0)
        caps_.loginDelaySeconds = user.loginDelaySeconds;
    return true;
}

// One login mechanism; true when it got an answer (status.ok tells whether it was accepted).
bool Conversation::attempt(Mechanism mechanism, Status& status) {
    QByteArray challenge;
    auto continued = [&](const QByteArray& command) {
        challenge.clear();
        if (!saslStep(command, status, &challenge))
            return false;
        return !status.line.startsWith("-ERR") && !status.ok;
    };
    switch (mechanism) {
    case Mechanism::Apop:
        return session_->command("APOP " + user_ + ' ' +
                                     apopDigest(apopTimestamp(session_->greeting()), password_),
                                 status);
    case Mechanism::UserPass:
        if (!session_->command("USER " + user_, status))
            return false;
        if (!status.ok)
            return true;
        return session_->command("PASS " + password_, status);
    case Mechanism::Plain:
        if (!continued("AUTH PLAIN"))
            return session_->usable() || transportFailure();
        return saslStep(('\0' + user_ + '\0' + password_).toBase64(), status, nullptr);
    case Mechanism::Login:
        if (!continued("AUTH LOGIN"))
            return session_->usable() || transportFailure();
        if (!continued(user_.toBase64()))
            return session_->usable() || transportFailure();
        return saslStep(password_.toBase64(), status, nullptr);
    case Mechanism::CramMd5:
        if (!continued("AUTH CRAM-MD5"))
            return session_->usable() || transportFailure();
        return saslStep(cramMd5Response(user_, password_, challenge), status, nullptr);
    }
    return false;
}

QList<Mechanism> Conversation::mechanismsToTry(int preferred) const {
    // Without TLS the mechanisms that never show the password come first; the plain-text ones
    // only where the user chose pop3:// and so accepted an unencrypted connection. Over TLS the
    // password is safe on the wire and the plain-text ones come first: a server that keeps
    // hashed passwords refuses CRAM-MD5 and APOP, and each refusal counts towards a lockout.
    QList<Mechanism> challenges;
    if (caps_.hasSasl("CRAM-MD5"))
        challenges << Mechanism::CramMd5;
    if (!apopTimestamp(session_->greeting()).isEmpty())
        challenges << Mechanism::Apop;
    QList<Mechanism> plain;
    const bool plainAllowed =
        session_->tlsActive() || server_.security == TransportSecurity::StartTlsIfOffered;
    if (plainAllowed) {
        if (caps_.hasSasl("PLAIN"))
            plain << Mechanism::Plain;
        if (caps_.hasSasl("LOGIN"))
            plain << Mechanism::Login;
        plain << Mechanism::UserPass;
    }
    QList<Mechanism> mechanisms = session_->tlsActive() ? plain + challenges : challenges + plain;
    // The one that worked before in this pause goes first, where it is still offered.
    if (const qsizetype at = mechanisms.indexOf(static_cast<Mechanism>(preferred)); at > 0)
        mechanisms.move(at, 0);
    return mechanisms;
}

bool Conversation::login(int preferred) {
    used_ = -1;
    if (!connect())
        return false;
    const QList<Mechanism> mechanisms = mechanismsToTry(preferred);
    if (mechanisms.isEmpty())
        return problem(FailureKind::NoSafeLogin, Remedy::CheckServerAndPort);

    QByteArray lastRefusal;
    bool retried = false;
    for (qsizetype i = 0; i < mechanisms.size(); ++i) {
        if (!session_->usable()) {
            // The server closed the connection after the last refusal: a new one for the next.
            if (!connect())
                return false;
            if (mechanisms[i] == Mechanism::Apop && apopTimestamp(session_->greeting()).isEmpty())
                continue;
        }
        Status status;
        if (!attempt(mechanisms[i], status)) {
            // Some servers close the connection after a refused login: this mechanism again
            // on a new one.
            if (session_->fault() == Fault::Closed && !lastRefusal.isEmpty() && !retried) {
                retried = true;
                --i;
                continue;
            }
            return transportFailure();
        }
        retried = false;
        if (status.ok) {
            used_ = static_cast<int>(mechanisms[i]);
            return userLoginDelay();
        }
        lastRefusal = status.line;
        // A locked mailbox or a login too soon is not a matter of the password, and another
        // mechanism would only be refused the same way.
        const QByteArray code = responseCode(status.line);
        if (code == "IN-USE")
            return problem(FailureKind::MailboxInUse, Remedy::TryLater, status.line);
        if (code == "LOGIN-DELAY")
            return problem(FailureKind::LoginTooSoon, Remedy::None, status.line,
                           caps_.loginDelaySeconds);
        // The password went as typed and the server says it is wrong (RFC 3206): another
        // plain-text mechanism would only add a failed login (and bring a lockout nearer).
        // A refused CRAM-MD5 or APOP may be the server's way of storing passwords instead.
        const bool plainText = mechanisms[i] == Mechanism::Plain ||
                               mechanisms[i] == Mechanism::Login ||
                               mechanisms[i] == Mechanism::UserPass;
        if (plainText && code == "AUTH")
            break;
    }
    return problem(FailureKind::LoginRefused, Remedy::CheckAccountAndPassword, lastRefusal);
}

bool Conversation::list(ListingKind kind, ListingBuilder& builder, bool& refused) {
    refused = false;
    Status status;
    if (!session_->command(kind == ListingKind::Uidl ? "UIDL" : "LIST", status))
        return transportFailure();
    if (!status.ok) {
        refused = true;
        return problem(FailureKind::Refused, Remedy::CheckServerAndPort, status.line);
    }
    bool malformed = false;
    const bool whole = session_->readMultiLine(kMaxListingBytes, [&](const QByteArray& line) {
        if (builder.addLine(line))
            return true;
        malformed = true;
        session_->fail(Fault::Protocol);
        return false;
    });
    if (malformed)
        return problem(FailureKind::BadReply, Remedy::None);
    if (!whole)
        return transportFailure();
    return true;
}

} // namespace vantrel::pop3
