// The header fetches of one poll: TOP n 0 (pipelined where the server offers it), RETR where
// TOP is missing. Each header read whole is judged at once and kept in the pause; one that
// cannot be read is skipped for the pause, and the user hears why.
#pragma once

#include "auth_results.h"
#include "mail_client.h"
#include "pop3_conversation.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vantrel::pop3 {

// What the listing says about one message.
struct Candidate {
    quint32 number = 0;
    QString key; // the UIDL, or a stand-in where ids cannot be used
};

class HeaderFetcher {
public:
    HeaderFetcher(Conversation& conversation, PauseMailbox& pause, PollResult& result, OwnStamp own)
        : c_(conversation), pause_(pause), result_(result), own_(std::move(own)) {}

    // False when the session failed in a way the user must hear about (the poll's failure).
    bool run(std::vector<Candidate> wanted);
    int sent() const { return sent_; }
    int pending() const { return pending_; }

private:
    enum class Outcome { Fetched, Skipped, Refused, SessionGone };
    bool runWithoutTop(const std::vector<Candidate>& wanted);
    bool retryRefused(const std::vector<Candidate>& wanted,
                      const std::vector<std::pair<size_t, QByteArray>>& refused, bool gone);
    Outcome readTop(const Candidate& candidate);
    Outcome retr(const Candidate& candidate);
    void skip(const Candidate& candidate, SkipReason why, const QByteArray& serverLine);
    bool cut(const Candidate& candidate);
    void keep(const Candidate& candidate, const QByteArray& block);
    bool settled(const Candidate& candidate) const {
        return pause_.skipped.contains(candidate.key) || pause_.fetched.contains(candidate.key);
    }

    Conversation& c_;
    PauseMailbox& pause_;
    PollResult& result_;
    OwnStamp own_;
    int sent_ = 0;
    int pending_ = 0;
    QByteArray lastRefusal_;
};

} // namespace vantrel::pop3
