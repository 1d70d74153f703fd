// POP3 polling on our own POP3 client: the baseline listing and the headers of new messages.
// Every poll logs in afresh (a session sees the mailbox as it was at login), sends UTF8 where
// offered (some servers hide 8-bit headers otherwise), and falls back where a server lacks a
// command or refuses a login mechanism, as mail clients do. The dialogue is Conversation's, the
// header fetches HeaderFetcher's; here the pace of the logins and the order of the steps.
#include "mail_address.h"
#include "mail_password.h"
#include "pop3_conversation.h"
#include "pop3_header_fetch.h"
#include "pop3_listing.h"
#include "smtp_pop3_client.h"
#include "uidl_listing.h"

#include <QMutexLocker>
#include <QThread>

#include <memory>

namespace vantrel {

namespace {

using namespace pop3;

// Polls in a row that read no header of the new messages before the user is told.
constexpr int kPollsWithoutHeadersBeforeNotice = 3;
// A login refused as too soon by a server that did not say its delay waits this long.
constexpr int kDefaultLoginDelaySeconds = 60;
// Delays up to the window's own 10 s between polls change nothing.
constexpr int kPollSeconds = 10;

// The checks of a POP call that need no connection.
Failure inputFailure(const PopLogin& login, ServerFieldResult& server, FailureStep step) {
    server = parseServerField(login.server, MailService::Pop3);
    Failure failure = server.failure;
    if (!failure)
        failure = checkMailAddress(login.user, SettingBox::Account);
    if (!failure && !passwordFitsMailCommand(login.password))
        failure = {FailureStep::None, FailureKind::BadPassword, {}, {}, Remedy::RetypePassword};
    if (failure) {
        failure.step = step;
        if (failure.kind == FailureKind::BadPassword)
            failure.box = SettingBox::Password;
    }
    return failure;
}

QString pacingKey(const MailServer& server, const PopLogin& login) {
    return server.display() + u' ' + login.user;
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

// The listing of a poll: UIDL, or LIST and the Date rule once the server is seen to lack UIDL
// (without it, messages cannot be matched with the baseline). Null when it failed.
std::unique_ptr<ListingBuilder> pollListing(Conversation& conversation, PauseMailbox& pause,
                                            ListingKind& kind) {
    kind = pause.serverLacksUidl ? ListingKind::List : ListingKind::Uidl;
    auto builder = std::make_unique<ListingBuilder>(kind);
    bool refused = false;
    if (conversation.list(kind, *builder, refused))
        return builder;
    if (!refused || kind == ListingKind::List)
        return nullptr;
    pause.serverLacksUidl = true;
    kind = ListingKind::List;
    builder = std::make_unique<ListingBuilder>(kind);
    if (!conversation.list(kind, *builder, refused))
        return nullptr;
    return builder;
}

// New messages listed and not one header read (a message skipped after its fetches timed out
// is not a header read): after a few such polls in a row the user hears that a reply may be
// there unseen.
void countPollsWithoutHeaders(PauseMailbox& pause, PollResult& result, const QString& place,
                              bool anyNew, qsizetype fetchedBefore) {
    if (!anyNew || pause.fetched.size() != fetchedBefore) {
        pause.pollsWithoutHeaders = 0;
        return;
    }
    if (++pause.pollsWithoutHeaders < kPollsWithoutHeadersBeforeNotice)
        return;
    MailNotice notice = mailNotice(NoticeKind::HeadersNotRead, place);
    notice.count = pause.pollsWithoutHeaders;
    result.notices.append(notice);
}

} // namespace

BaselineResult SmtpPop3Client::RcvBaseline(const PopLogin& login) {
    BaselineResult listing;
    ServerFieldResult server;
    if (listing.failure = inputFailure(login, server, FailureStep::ListMailbox); listing.failure)
        return listing;
    Conversation conversation(server.server, login, options_);
    const QString key = pacingKey(server.server, login);
    LoginPacing pacing = this->pacing(key);
    // The baseline must be taken now, before the request goes out: a login delay still running
    // is waited out where that leaves half of the exchange's time for the listing, and a login
    // refused as too soon is tried once more the same way. Otherwise the failure says why, and
    // the pause goes on the Date rule.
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
        conversation.problem(FailureKind::DuplicateMessageIds, Remedy::None);
    } else if (ok) {
        listing.uidls.reserve(builder.messages().size());
        for (const ListedMessage& message : builder.messages())
            listing.uidls.append(QString::fromLatin1(message.uid));
    } else if (refused) {
        conversation.problem(FailureKind::NoMessageIds, Remedy::None);
    }
    if (!ok || builder.hasDuplicateIds())
        listing.failure = conversation.failure(FailureStep::ListMailbox);
    conversation.quit();
    QMutexLocker lock(&countersMutex_);
    counters_ = {conversation.bytesReceived(), 0, conversation.connections()};
    return listing;
}

PollResult SmtpPop3Client::RcvMail(const PopLogin& login, PauseMailbox& pause) {
    PollResult result;
    ServerFieldResult server;
    if (result.failure = inputFailure(login, server, FailureStep::PollMailbox); result.failure)
        return result;
    const QString place = server.server.display();
    const QString key = pacingKey(server.server, login);
    LoginPacing pacing = this->pacing(key);
    if (nowMs() < pacing.nextLoginAtMs) {
        // The server's login delay has not run out: this poll is skipped, not failed.
        result.loginDeferred = true;
        QMutexLocker lock(&countersMutex_);
        counters_ = {};
        return result;
    }
    Conversation conversation(server.server, login, options_);
    int headersFetched = 0;
    auto finish = [&](bool ok) {
        if (!ok)
            result.failure = conversation.failure(FailureStep::PollMailbox);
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
        MailNotice notice = mailNotice(NoticeKind::LoginDelayRefused, place);
        notice.seconds = pacing.delaySeconds > 0 ? pacing.delaySeconds : kDefaultLoginDelaySeconds;
        notice.detail = conversation.refusalWords();
        result.notices.append(notice);
        result.loginDeferred = true;
        return finish(true);
    }
    if (!loggedIn)
        return finish(false);
    if (pacing.delaySeconds > kPollSeconds) {
        MailNotice notice = mailNotice(NoticeKind::LoginDelay, place);
        notice.seconds = pacing.delaySeconds;
        result.notices.append(notice);
    }

    ListingKind kind = ListingKind::Uidl;
    auto listing = pollListing(conversation, pause, kind);
    if (!listing)
        return finish(false);
    PollCandidates candidates = pollCandidates(*listing, kind, pause, result, server.server);
    listing.reset();

    const bool anyNew = !candidates.wanted.empty();
    const qsizetype fetchedBefore = pause.fetched.size();
    conversation.beginFetching();
    HeaderFetcher fetcher(conversation, pause, result,
                          ownAuthStamp(login.user.trimmed(), server.server.host));
    const bool fetchedOk = fetcher.run(std::move(candidates.wanted));
    headersFetched = fetcher.sent();
    if (pause.serverLacksTop)
        result.notices.append(mailNotice(NoticeKind::LacksTop, place));
    countPollsWithoutHeaders(pause, result, place, anyNew, fetchedBefore);
    if (!fetchedOk)
        return finish(false);
    result.headersPending = fetcher.pending();
    for (const Candidate& candidate : candidates.listed)
        if (const auto known = pause.fetched.constFind(candidate.key);
            known != pause.fetched.cend())
            result.entries.append(*known);
    return finish(true);
}

} // namespace vantrel
