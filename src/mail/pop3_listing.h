// What one poll's listing comes to: the messages this pause has not judged yet, and what the
// listing shows about the server (no UIDL, ids that do not tell messages apart, too many).
#pragma once

#include "mail_client.h"
#include "pop3_header_fetch.h"
#include "server_field.h"
#include "uidl_listing.h"

#include <vector>

namespace vantrel::pop3 {

struct PollCandidates {
    std::vector<Candidate> listed; // every message that may be new since the baseline
    std::vector<Candidate> wanted; // of those, the ones whose headers are still to be read
};

// Updates `pause` (what the baseline can still tell) and adds the listing's notices to `result`.
PollCandidates pollCandidates(const ListingBuilder& listing, ListingKind kind, PauseMailbox& pause,
                              PollResult& result, const MailServer& server);

} // namespace vantrel::pop3
