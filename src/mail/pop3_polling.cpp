// POP3 polling on our own POP3 client: the baseline listing and the headers of new messages.
// Every poll logs in afresh (a session sees the mailbox as it was at login), sends UTF8 where
// offered (some servers hide 8-bit headers otherwise), and falls back where a server lacks a
// command or refuses a login mechanism, as mail clients do.
#include "curl_mail_client.h"
#include "mail_address.h"
#include "mail_mime.h"
#include "pop3_replies.h"
#include "pop3_session.h"
#include "pop3_texts.h"
#include "reply_matcher.h"
#include "secret_scrub.h"
#include "uidl_listing.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <deque>
#include <memory>

namespace vantrel {

namespace {

using namespace pop3;
using pop3::Failure; // not the shared one of failure/failure.h

// 300,000 UIDL lines of the longest ids fit; more is not a mailbox.
constexpr qint64 kMaxListingBytes = 32 * 1024 * 1024;
// A real header block is a few KiB; a bigger one is skipped, read to its end and dropped, up
// to kMaxDiscardBytes, beyond which the session is given up.
constexpr qsizetype kMaxHeaderBytes = 256 * 1024;
constexpr qint64 kMaxDiscardBytes = 8 * 1024 * 1024;
// The body that RETR sends after the header part is read and dropped up to this much; a longer
// one ends the session (its header is kept) and the poll goes on with the next login.
constexpr qint64 kMaxRetrBodyBytes = 2 * 1024 * 1024;
// TOP commands in flight where the server offers PIPELINING.
constexpr int kPipelineWindow = 32;
// A message whose header fetch was cut this often is skipped for the pause.
constexpr int kCutsBeforeSkipping = 3;
// A kept subject longer than this is kept as whether it holds the keyword: the decision needs
// no more, and a flood of fat subjects would otherwise stay in memory for the whole pause.
constexpr qsizetype kMaxKeptSubject = 256;
// No mailbox is longer (RFC 5321: 64 for the local part, 255 for the domain): a longer sender
// cannot be the phone, and is kept as no sender.
constexpr qsizetype kMaxKeptAddress = 320;
// Polls in a row that read no header of the new messages before the user is told.
constexpr int kPollsWithoutHeadersBeforeNotice = 3;

QString passwordProblem(const QString& password) {
    for (QChar c : password)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return QStringLiteral("パスワードに改行または NUL "
                                  "文字が含まれています。パスワードを入力し直してください");
    return {};
}

// The checks of a POP call that need no connection; empty when all passed. Worded here only
// until the POP side reports a Failure of its own.
QString popInputProblem(const PopLogin& login, ServerFieldResult& server) {
    server = parseServerField(login.server, MailService::Pop3);
    if (!server.ok())
        return QStringLiteral("POP サーバーの指定が正しくありません");
    if (checkMailAddress(login.user, SettingBox::Account))
        return pop3::kAccountLabel + QStringLiteral("が正しくありません");
    return passwordProblem(login.password);
}

enum class Mechanism { CramMd5, Apop, Plain, Login, UserPass };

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

// A login refused as too soon by a server that did not say its delay waits this long.
constexpr int kDefaultLoginDelaySeconds = 60;
// Delays up to the window's own 10 s between polls change nothing.
constexpr int kPollSeconds = 10;

QString pacingKey(const MailServer& server, const PopLogin& login) {
    return server.display() + u' ' + login.user;
}

// One call's dialogue with the server, over one or (after a refusal that closed it) more
// connections.
class Conversation {
public:
    Conversation(const MailServer& server, const PopLogin& login, const CurlMailOptions& options)
        : server_(server), user_(login.user.toUtf8()), password_(login.password.toUtf8()),
          passwordText_(login.password),
          totalMs_(static_cast<qint64>(options.exchangeTimeoutSeconds) * 1000),
          deadline_(totalMs_) {
        limits_.connectMs = static_cast<int>(options.connectTimeoutSeconds * 1000);
    }

    // `preferred`: the mechanism that worked before (a Mechanism as int, -1 for none).
    bool login(int preferred = -1);
    int mechanismUsed() const { return used_; }
    // The last login was refused with [LOGIN-DELAY].
    bool refusedForDelay() const { return facts_.problem == Problem::LoginDelay; }
    QByteArray refusalLine() const { return facts_.serverLine; }
    QString scrubbedWords(const QByteArray& line) const {
        return scrubbed(QString::fromUtf8(line), passwordText_, QString::fromUtf8(user_), 300);
    }
    // The listing of `kind`; `refused` when the server answered -ERR to the command.
    bool list(ListingKind kind, ListingBuilder& builder, bool& refused);
    void quit() {
        if (session_ && session_->usable())
            session_->sendLine("QUIT");
    }

    QString errorText() const {
        return failureText(server_, facts_, passwordText_, QString::fromUtf8(user_));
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
    void beginFetching() {
        const qint64 own = totalMs_ / 3;
        const qint64 left = deadline_.remainingTime();
        fetchMs_ = qMax(left, own);
        if (left < own) {
            deadline_ = QDeadlineTimer(own);
            if (session_)
                session_->setDeadline(deadline_);
        }
    }
    // Stop sending new header fetches once two thirds of their time are gone.
    bool timeToStop() const { return deadline_.remainingTime() < fetchMs_ / 3; }
    const MailServer& server() const { return server_; }

    bool transportFailure() {
        facts_ = {Problem::Transport,
                  session_ ? session_->failure() : Failure::Closed,
                  session_ ? session_->detail() : QString(),
                  {}};
        return false;
    }
    bool problem(Problem problem, const QByteArray& serverLine = {}) {
        facts_ = {problem, Failure::None, {}, serverLine};
        return false;
    }

private:
    bool connect();
    bool readCapabilities();
    bool attempt(Mechanism mechanism, Status& status);
    bool userLoginDelay();
    bool saslStep(const QByteArray& answer, Status& status, QByteArray* challenge);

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
    FailureFacts facts_;
    qint64 bytesBefore_ = 0;
    int connections_ = 0;
    int used_ = -1;
};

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
    if (!session_->open(server_.host, server_.asciiHost.toLatin1(), server_.port, implicitTls)) {
        if (session_->failure() == Failure::Refused) {
            facts_ = {Problem::Transport, Failure::Refused, {}, session_->greeting()};
            return false;
        }
        return transportFailure();
    }
    if (!readCapabilities())
        return false;
    if (!implicitTls) {
        const bool required = server_.security == TransportSecurity::StartTlsRequired;
        // Without CAPA nothing says STLS is missing: a required STLS is tried all the same.
        if (caps_.stls || (required && !caps_.known)) {
            Status status;
            if (!session_->command("STLS", status))
                return transportFailure();
            if (status.ok) {
                if (!session_->startTls())
                    return transportFailure();
                // RFC 2595: what was said before TLS no longer counts.
                if (!readCapabilities())
                    return false;
            } else if (required) {
                return problem(Problem::NoStls, status.line);
            }
        } else if (required) {
            return problem(Problem::NoStls);
        }
    }
    if (caps_.utf8) {
        // RFC 6856: only in the AUTHORIZATION state. A refusal changes nothing else.
        Status status;
        if (!session_->command("UTF8", status))
            return transportFailure();
    }
    return true;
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
        session_->fail(Failure::Protocol, QString::fromUtf8(status.line));
        return transportFailure();
    }
    if (!status.ok)
        session_->fail(Failure::Refused);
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

bool Conversation::login(int preferred) {
    used_ = -1;
    if (!connect())
        return false;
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
    if (mechanisms.isEmpty())
        return problem(Problem::NoSafeLogin);
    // The one that worked before in this pause goes first, where it is still offered.
    if (const qsizetype at = mechanisms.indexOf(static_cast<Mechanism>(preferred)); at > 0)
        mechanisms.move(at, 0);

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
            if (session_->failure() == Failure::Closed && !lastRefusal.isEmpty() && !retried) {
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
            return problem(Problem::MailboxInUse, status.line);
        if (code == "LOGIN-DELAY") {
            problem(Problem::LoginDelay, status.line);
            facts_.delaySeconds = caps_.loginDelaySeconds;
            return false;
        }
        // The password went as typed and the server says it is wrong (RFC 3206): another
        // plain-text mechanism would only add a failed login (and bring a lockout nearer).
        // A refused CRAM-MD5 or APOP may be the server's way of storing passwords instead.
        const bool plainText = mechanisms[i] == Mechanism::Plain ||
                               mechanisms[i] == Mechanism::Login ||
                               mechanisms[i] == Mechanism::UserPass;
        if (plainText && code == "AUTH")
            break;
    }
    return problem(Problem::LoginRefused, lastRefusal);
}

bool Conversation::list(ListingKind kind, ListingBuilder& builder, bool& refused) {
    refused = false;
    Status status;
    if (!session_->command(kind == ListingKind::Uidl ? "UIDL" : "LIST", status))
        return transportFailure();
    if (!status.ok) {
        refused = true;
        return problem(Problem::ListingRefused, status.line);
    }
    bool malformed = false;
    const bool whole = session_->readMultiLine(kMaxListingBytes, [&](const QByteArray& line) {
        if (builder.addLine(line))
            return true;
        malformed = true;
        session_->fail(Failure::Protocol);
        return false;
    });
    if (malformed)
        return problem(builder.tooMany() ? Problem::TooManyMessages : Problem::BadListing);
    if (!whole)
        return transportFailure();
    return true;
}

// What the listing says about one message.
struct Candidate {
    quint32 number = 0;
    QString key; // the UIDL, or a stand-in where ids cannot be used
};

QString keyFor(const ListedMessage& message, ListingKind kind, bool duplicated) {
    // A space never occurs in a UIDL, so these stand-ins never equal a real id.
    if (kind == ListingKind::List)
        return QStringLiteral(" list %1 %2").arg(message.number).arg(message.size);
    const QString uid = QString::fromLatin1(message.uid);
    return duplicated ? uid + QStringLiteral(" #%1").arg(message.number) : uid;
}

void notifyOnce(PauseMailbox& pause, PollResult& result, const QString& key, const QString& text) {
    if (pause.noticesGiven.contains(key))
        return;
    pause.noticesGiven.insert(key);
    result.notices.append(text);
}

// The header fetches of one poll: TOP n 0 (pipelined where offered), RETR where TOP is missing.
class HeaderFetcher {
public:
    HeaderFetcher(Conversation& conversation, PauseMailbox& pause, PollResult& result, OwnStamp own)
        : c_(conversation), pause_(pause), result_(result), own_(std::move(own)) {}

    // False when the session failed in a way the user must hear about (the poll's error).
    bool run(std::vector<Candidate> wanted);
    int sent() const { return sent_; }
    int pending() const { return pending_; }

private:
    enum class Outcome { Fetched, Skipped, Refused, SessionGone };
    Outcome readTop(const Candidate& candidate);
    Outcome retr(const Candidate& candidate);
    void skip(const Candidate& candidate, const QString& why, const QByteArray& serverLine);
    bool cut(const Candidate& candidate);
    void keep(const Candidate& candidate, const QByteArray& block);

    Conversation& c_;
    PauseMailbox& pause_;
    PollResult& result_;
    OwnStamp own_;
    int sent_ = 0;
    int pending_ = 0;
    QByteArray lastRefusal_;
};

// Judged at once against the pause (its request id, the account's own stamp), so that what the
// pause holds per message is a few fields and verdicts, never the headers themselves.
void HeaderFetcher::keep(const Candidate& candidate, const QByteArray& block) {
    MailboxEntry entry = parseHeaderBlock(block);
    judgeEntry(entry, pause_.requestId, own_);
    if (entry.subject.size() > kMaxKeptSubject)
        entry.subject = containsResumeKeyword(entry.subject) ? kResumeKeyword : QString();
    if (entry.fromAddress.size() > kMaxKeptAddress)
        entry.fromAddress.clear();
    entry.subject.squeeze();
    entry.fromAddress.squeeze();
    entry.uidl = candidate.key;
    pause_.fetched.insert(candidate.key, entry);
    pause_.failedFetches.remove(candidate.key);
}

void HeaderFetcher::skip(const Candidate& candidate, const QString& why,
                         const QByteArray& serverLine) {
    pause_.skipped.insert(candidate.key);
    pause_.failedFetches.remove(candidate.key);
    notifyOnce(pause_, result_, QStringLiteral("skip ") + candidate.key,
               skippedMessageNotice(c_.server(), candidate.number, why, serverLine));
}

// A fetch cut short is never kept; after a few, the message is skipped for the pause.
bool HeaderFetcher::cut(const Candidate& candidate) {
    if (++pause_.failedFetches[candidate.key] >= kCutsBeforeSkipping)
        skip(candidate, QStringLiteral("ヘッダーを読み取る途中で何度も通信が切れた"), {});
    return c_.transportFailure();
}

HeaderFetcher::Outcome HeaderFetcher::readTop(const Candidate& candidate) {
    Session& session = *c_.session();
    Status status;
    if (!session.readStatus(status)) {
        cut(candidate);
        return Outcome::SessionGone;
    }
    if (!status.ok) {
        lastRefusal_ = status.line;
        return Outcome::Refused;
    }
    QByteArray block;
    bool oversized = false;
    const bool whole = session.readMultiLine(kMaxDiscardBytes, [&](const QByteArray& line) {
        if (oversized || block.size() + line.size() + 2 > kMaxHeaderBytes) {
            oversized = true;
            block.clear();
            return true; // read to the end and dropped, so the session stays in step
        }
        block += line;
        block += "\r\n";
        return true;
    });
    const Failure failure = session.failure();
    if (oversized || failure == Failure::LineTooLong || failure == Failure::TooLarge) {
        skip(candidate, QStringLiteral("ヘッダーが大きすぎる"), {});
        return whole ? Outcome::Skipped : Outcome::SessionGone;
    }
    if (!whole) {
        cut(candidate);
        return Outcome::SessionGone;
    }
    keep(candidate, block);
    return Outcome::Fetched;
}

HeaderFetcher::Outcome HeaderFetcher::retr(const Candidate& candidate) {
    Session& session = *c_.session();
    Status status;
    ++sent_;
    if (!session.command("RETR " + QByteArray::number(candidate.number), status)) {
        cut(candidate);
        return Outcome::SessionGone;
    }
    if (!status.ok) {
        lastRefusal_ = status.line;
        return Outcome::Refused;
    }
    QByteArray block;
    bool headerDone = false;
    bool oversized = false;
    qint64 body = 0;
    const bool whole =
        session.readMultiLine(kMaxHeaderBytes + kMaxRetrBodyBytes, [&](const QByteArray& line) {
            if (headerDone) {
                body += line.size() + 2;
                return body <= kMaxRetrBodyBytes;
            }
            if (line.isEmpty()) {
                headerDone = true;
                return true;
            }
            if (block.size() + line.size() + 2 > kMaxHeaderBytes) {
                oversized = true;
                return false;
            }
            block += line;
            block += "\r\n";
            return true;
        });
    if (oversized) {
        skip(candidate, QStringLiteral("ヘッダーが大きすぎる"), {});
        session.close();
        return Outcome::SessionGone;
    }
    if (whole || headerDone) {
        keep(candidate, block);
        if (!whole)
            session.close(); // a long body: its header is kept, the rest waits for the next login
        return whole ? Outcome::Fetched : Outcome::SessionGone;
    }
    cut(candidate);
    return Outcome::SessionGone;
}

bool HeaderFetcher::run(std::vector<Candidate> wanted) {
    // Newest first: a reply to this pause's request is among the last messages.
    std::sort(wanted.begin(), wanted.end(),
              [](const Candidate& a, const Candidate& b) { return a.number > b.number; });
    Session& session = *c_.session();
    const int window = c_.capabilities().pipelining && !pause_.serverLacksTop ? kPipelineWindow : 1;
    std::deque<size_t> inFlight;
    std::vector<std::pair<size_t, QByteArray>> refused;
    size_t next = 0;
    bool gone = false;
    while (!gone && (next < wanted.size() || !inFlight.empty())) {
        if (pause_.serverLacksTop) {
            if (next >= wanted.size() || c_.timeToStop())
                break;
            const Candidate& candidate = wanted[next++];
            const Outcome outcome = retr(candidate);
            if (outcome == Outcome::Refused)
                skip(candidate, QStringLiteral("サーバーがヘッダーを返さない"), lastRefusal_);
            if (outcome == Outcome::SessionGone) {
                if (session.failure() != Failure::None && session.failure() != Failure::Refused &&
                    !pause_.skipped.contains(candidate.key) &&
                    !pause_.fetched.contains(candidate.key))
                    return false;
                gone = true;
            }
            continue;
        }
        while (next < wanted.size() && static_cast<int>(inFlight.size()) < window &&
               !c_.timeToStop()) {
            if (!session.sendLine("TOP " + QByteArray::number(wanted[next].number) + " 0"))
                return c_.transportFailure();
            ++sent_;
            inFlight.push_back(next++);
        }
        if (inFlight.empty())
            break;
        const size_t index = inFlight.front();
        inFlight.pop_front();
        switch (readTop(wanted[index])) {
        case Outcome::Fetched:
        case Outcome::Skipped:
            break;
        case Outcome::Refused:
            refused.emplace_back(index, lastRefusal_);
            break;
        case Outcome::SessionGone:
            if (!pause_.skipped.contains(wanted[index].key))
                return false; // cut or stalled: the poll failed; what was fetched is kept
            gone = true;
            break;
        }
    }
    // A refused TOP: where the server does not list TOP it may lack it, so RETR is tried once;
    // otherwise that one message cannot be read.
    for (const auto& [index, topRefusal] : refused) {
        const Candidate& candidate = wanted[index];
        if (gone || c_.capabilities().top || c_.timeToStop()) {
            if (!gone && !c_.timeToStop())
                skip(candidate, QStringLiteral("サーバーがヘッダーを返さない"), topRefusal);
            continue;
        }
        const Outcome outcome = retr(candidate);
        if (outcome == Outcome::Fetched ||
            (outcome == Outcome::SessionGone && pause_.fetched.contains(candidate.key))) {
            pause_.serverLacksTop = true;
            notifyOnce(pause_, result_, QStringLiteral("no TOP"), lacksTopNotice(c_.server()));
        } else if (outcome == Outcome::Refused) {
            skip(candidate, QStringLiteral("サーバーがヘッダーを返さない"), lastRefusal_);
        } else if (!pause_.skipped.contains(candidate.key)) {
            return false;
        }
        if (outcome == Outcome::SessionGone)
            gone = true;
    }
    for (const Candidate& candidate : wanted)
        if (!pause_.fetched.contains(candidate.key) && !pause_.skipped.contains(candidate.key))
            ++pending_;
    return true;
}

// What one login taught about the server's pace: when the next login may come, and with which
// mechanism.
// The delay counts from the +OK as we received it: the server's clock started no later.
void noteLogin(LoginPacing& pacing, const Conversation& conversation, bool loggedIn, qint64 nowMs) {
    const int said = conversation.capabilities().loginDelaySeconds;
    if (said >= 0)
        pacing.delaySeconds = said;
    if (loggedIn) {
        pacing.mechanism = conversation.mechanismUsed();
        // A delay up to the window's own 10 s between polls (Courier announces 10) is kept by
        // that pace already: holding the next poll back for it would skip every other one.
        const int delay = pacing.delaySeconds > kPollSeconds ? pacing.delaySeconds : 0;
        pacing.nextLoginAtMs = nowMs + delay * qint64(1000);
        pacing.delayRefused = false;
    } else if (conversation.refusedForDelay()) {
        const int wait = pacing.delaySeconds > 0 ? pacing.delaySeconds : kDefaultLoginDelaySeconds;
        pacing.nextLoginAtMs = nowMs + wait * qint64(1000);
        pacing.delayRefused = true;
    }
}

} // namespace

BaselineResult CurlMailClient::RcvBaseline(const PopLogin& login) {
    BaselineResult listing;
    ServerFieldResult server;
    if (const QString problem = popInputProblem(login, server); !problem.isEmpty()) {
        listing.error = pop3::kListFailed + QStringLiteral(": ") + problem;
        return listing;
    }
    Conversation conversation(server.server, login, options_);
    const QString key = pacingKey(server.server, login);
    LoginPacing pacing = this->pacing(key);
    // The baseline must be taken now, before the request goes out: a login delay still running
    // is waited out where that leaves half of the exchange's time for the listing, and a login
    // refused as too soon is tried once more the same way. Otherwise the text says why, and the
    // pause goes on the Date rule.
    const qint64 halfMs = options_.exchangeTimeoutSeconds * 500;
    bool loggedIn = false;
    for (int round = 0; round < 2 && !loggedIn; ++round) {
        const qint64 wait = pacing.nextLoginAtMs - nowMs();
        const bool fits = wait <= conversation.deadline().remainingTime() - halfMs;
        if (wait > 0 && fits)
            QThread::msleep(static_cast<unsigned long>(wait));
        else if (wait > 0 && round > 0)
            break; // refused as too soon, and the delay outlasts the exchange
        loggedIn = conversation.login(pacing.mechanism);
        noteLogin(pacing, conversation, loggedIn, nowMs());
        if (!conversation.refusedForDelay())
            break;
    }
    setPacing(key, pacing);
    ListingBuilder builder(ListingKind::Uidl);
    bool refused = false;
    const bool ok = loggedIn && conversation.list(ListingKind::Uidl, builder, refused);
    if (ok && builder.hasDuplicateIds()) {
        conversation.problem(Problem::DuplicateIds);
    } else if (ok) {
        listing.ok = true;
        listing.uidls.reserve(builder.messages().size());
        for (const ListedMessage& message : builder.messages())
            listing.uidls.append(QString::fromLatin1(message.uid));
    }
    if (!listing.ok)
        listing.error = refused ? lacksUidlNotice(server.server) : conversation.errorText();
    conversation.quit();
    QMutexLocker lock(&countersMutex_);
    counters_ = {conversation.bytesReceived(), 0, conversation.connections()};
    return listing;
}

PollResult CurlMailClient::RcvMail(const PopLogin& login, PauseMailbox& pause) {
    PollResult result;
    ServerFieldResult server;
    if (const QString problem = popInputProblem(login, server); !problem.isEmpty()) {
        result.error = pop3::kListFailed + QStringLiteral(": ") + problem;
        return result;
    }
    const QString key = pacingKey(server.server, login);
    LoginPacing pacing = this->pacing(key);
    if (nowMs() < pacing.nextLoginAtMs) {
        // The server's login delay has not run out: this poll is skipped, not failed.
        result.ok = true;
        result.loginDeferred = true;
        QMutexLocker lock(&countersMutex_);
        counters_ = {};
        return result;
    }
    Conversation conversation(server.server, login, options_);
    int headersFetched = 0;
    auto finish = [&](bool ok) {
        if (!ok)
            result.error = conversation.errorText();
        result.ok = ok;
        conversation.quit();
        QMutexLocker lock(&countersMutex_);
        counters_ = {conversation.bytesReceived(), headersFetched, conversation.connections()};
        return result;
    };
    const bool loggedIn = conversation.login(pacing.mechanism);
    noteLogin(pacing, conversation, loggedIn, nowMs());
    setPacing(key, pacing);
    pause.loginDelaySeconds = pacing.delaySeconds;
    if (loggedIn)
        pause.loginMechanism = mechanismName(pacing.mechanism);
    if (!loggedIn && conversation.refusedForDelay()) {
        const int wait = static_cast<int>((pacing.nextLoginAtMs - nowMs() + 999) / 1000);
        notifyOnce(pause, result, QStringLiteral("login delay refused"),
                   loginDelayRefusedNotice(server.server, wait,
                                           conversation.scrubbedWords(conversation.refusalLine())));
        result.loginDeferred = true;
        return finish(true);
    }
    if (!loggedIn)
        return finish(false);
    if (pacing.delaySeconds > kPollSeconds)
        notifyOnce(pause, result, QStringLiteral("login delay"),
                   loginDelayNotice(server.server, pacing.delaySeconds));

    ListingKind kind = pause.serverLacksUidl ? ListingKind::List : ListingKind::Uidl;
    auto builder = std::make_unique<ListingBuilder>(kind);
    bool refused = false;
    if (!conversation.list(kind, *builder, refused)) {
        if (!refused || kind == ListingKind::List)
            return finish(false);
        // Without UIDL, messages cannot be matched with the baseline: LIST and the Date rule.
        pause.serverLacksUidl = true;
        kind = ListingKind::List;
        builder = std::make_unique<ListingBuilder>(kind);
        if (!conversation.list(kind, *builder, refused))
            return finish(false);
    }
    if (!builder->unidentified().isEmpty())
        notifyOnce(pause, result, QStringLiteral("unidentified ids"),
                   unidentifiedMessageNotice(server.server, builder->unidentified().first(),
                                             builder->unidentified().size()));
    if (builder->tooMany())
        notifyOnce(pause, result, QStringLiteral("too many"),
                   tooManyMessagesNotice(server.server, ListingBuilder::kMaxMessages));
    if (kind == ListingKind::List) {
        pause.baselineKnown = false;
        notifyOnce(pause, result, QStringLiteral("no UIDL"), lacksUidlNotice(server.server));
    }
    QSet<QByteArray> duplicated;
    if (builder->hasDuplicateIds()) {
        QSet<QByteArray> seen;
        for (const ListedMessage& message : builder->messages())
            if (!seen.contains(message.uid))
                seen.insert(message.uid);
            else
                duplicated.insert(message.uid);
        // Ids that do not tell messages apart cannot show what was there before the request.
        pause.baselineKnown = false;
        notifyOnce(pause, result, QStringLiteral("duplicate ids"),
                   duplicateIdsNotice(server.server));
    }

    std::vector<Candidate> listed;
    std::vector<Candidate> wanted;
    listed.reserve(static_cast<size_t>(builder->messages().size()));
    for (const ListedMessage& message : builder->messages()) {
        Candidate candidate{message.number,
                            keyFor(message, kind, duplicated.contains(message.uid))};
        if ((pause.baselineKnown && pause.baseline.contains(candidate.key)) ||
            pause.skipped.contains(candidate.key))
            continue;
        if (!pause.fetched.contains(candidate.key))
            wanted.push_back(candidate);
        listed.push_back(std::move(candidate));
    }
    builder.reset();

    const bool anyNew = !wanted.empty();
    const qsizetype fetchedBefore = pause.fetched.size();
    conversation.beginFetching();
    HeaderFetcher fetcher(conversation, pause, result,
                          ownAuthStamp(login.user.trimmed(), server.server.host));
    const bool fetchedOk = fetcher.run(std::move(wanted));
    headersFetched = fetcher.sent();
    // New messages listed and not one header read (a message skipped after its fetches timed
    // out is not a header read): after a few such polls in a row the user hears that a reply
    // may be there unseen.
    if (anyNew && pause.fetched.size() == fetchedBefore) {
        if (++pause.pollsWithoutHeaders >= kPollsWithoutHeadersBeforeNotice)
            notifyOnce(pause, result, QStringLiteral("headers not read"),
                       headersNotReadNotice(server.server, pause.pollsWithoutHeaders));
    } else {
        pause.pollsWithoutHeaders = 0;
    }
    if (!fetchedOk)
        return finish(false);
    result.headersPending = fetcher.pending();
    for (const Candidate& candidate : listed)
        if (const auto known = pause.fetched.constFind(candidate.key);
            known != pause.fetched.cend())
            result.entries.append(*known);
    return finish(true);
}

} // namespace vantrel
