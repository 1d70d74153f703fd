// Header fetches: TOP n 0 pipelined where offered, RETR where TOP is missing, each block read
// whole or not at all.
#include "pop3_header_fetch.h"

#include "mail_mime.h"
#include "reply_matcher.h"

#include <algorithm>
#include <deque>

namespace vantrel::pop3 {

namespace {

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

} // namespace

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

void HeaderFetcher::skip(const Candidate& candidate, SkipReason why, const QByteArray& serverLine) {
    pause_.skipped.insert(candidate.key);
    pause_.failedFetches.remove(candidate.key);
    MailNotice notice =
        mailNotice(NoticeKind::SkippedMessage, c_.server().display(), candidate.number);
    notice.skip = why;
    notice.detail = c_.scrubbedWords(serverLine);
    result_.notices.append(notice);
}

// A fetch cut short is never kept; after a few, the message is skipped for the pause.
bool HeaderFetcher::cut(const Candidate& candidate) {
    if (++pause_.failedFetches[candidate.key] >= kCutsBeforeSkipping)
        skip(candidate, SkipReason::CutRepeatedly, {});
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
    const Fault fault = session.fault();
    if (oversized || fault == Fault::LineTooLong || fault == Fault::TooLarge) {
        skip(candidate, SkipReason::HeaderTooLarge, {});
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
        skip(candidate, SkipReason::HeaderTooLarge, {});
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
    if (pause_.serverLacksTop) {
        if (!runWithoutTop(wanted))
            return false;
    } else {
        Session& session = *c_.session();
        const int window = c_.capabilities().pipelining ? kPipelineWindow : 1;
        std::deque<size_t> inFlight;
        std::vector<std::pair<size_t, QByteArray>> refused;
        size_t next = 0;
        bool gone = false;
        while (!gone && (next < wanted.size() || !inFlight.empty())) {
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
            const Outcome outcome = readTop(wanted[index]);
            if (outcome == Outcome::Refused)
                refused.emplace_back(index, lastRefusal_);
            if (outcome == Outcome::SessionGone) {
                if (!pause_.skipped.contains(wanted[index].key))
                    return false; // cut or stalled: the poll failed; what was fetched is kept
                gone = true;
            }
        }
        if (!retryRefused(wanted, refused, gone))
            return false;
    }
    for (const Candidate& candidate : wanted)
        if (!settled(candidate))
            ++pending_;
    return true;
}

// Once the server is known to lack TOP: one RETR at a time.
bool HeaderFetcher::runWithoutTop(const std::vector<Candidate>& wanted) {
    for (const Candidate& candidate : wanted) {
        if (c_.timeToStop())
            break;
        const Outcome outcome = retr(candidate);
        if (outcome == Outcome::Refused)
            skip(candidate, SkipReason::HeaderRefused, lastRefusal_);
        if (outcome == Outcome::SessionGone) {
            const Fault fault = c_.session()->fault();
            if (fault != Fault::None && fault != Fault::Refused && !settled(candidate))
                return false;
            break;
        }
    }
    return true;
}

// A refused TOP: where the server does not list TOP it may lack it, so RETR is tried once;
// otherwise that one message cannot be read.
bool HeaderFetcher::retryRefused(const std::vector<Candidate>& wanted,
                                 const std::vector<std::pair<size_t, QByteArray>>& refused,
                                 bool gone) {
    for (const auto& [index, topRefusal] : refused) {
        const Candidate& candidate = wanted[index];
        if (gone || c_.capabilities().top || c_.timeToStop()) {
            if (!gone && !c_.timeToStop())
                skip(candidate, SkipReason::HeaderRefused, topRefusal);
            continue;
        }
        const Outcome outcome = retr(candidate);
        if (outcome == Outcome::Fetched ||
            (outcome == Outcome::SessionGone && pause_.fetched.contains(candidate.key))) {
            pause_.serverLacksTop = true;
        } else if (outcome == Outcome::Refused) {
            skip(candidate, SkipReason::HeaderRefused, lastRefusal_);
        } else if (!pause_.skipped.contains(candidate.key)) {
            return false;
        }
        if (outcome == Outcome::SessionGone)
            gone = true;
    }
    return true;
}

} // namespace vantrel::pop3
