// One pause's state and the rules that use it.
#include "pause_session.h"

#include <algorithm>

namespace vantrel {

void PauseSession::setBaseline(const BaselineResult& listing) {
    mailbox_.baselineKnown = listing.ok();
    // Cleared before the early return, so a failed listing leaves no entries from an earlier one
    // behind.
    mailbox_.baseline.clear();
    // What a failed listing brought is not trusted either way; the Date rule decides alone.
    if (!listing.ok())
        return;
    for (const QString& uidl : listing.uidls)
        mailbox_.baseline.insert(uidl);
}

bool PauseSession::beginPoll() {
    // A second call while a poll is marked as running gets false and changes nothing; the caller
    // starts a poll only on true.
    if (polling_)
        return false;
    polling_ = true;
    return true;
}

// Both queries below go through here, so the reply and the forged count rest on the same criteria.
// Each call judges the entries afresh and stores nothing.
ReplyJudgement PauseSession::judge(const QList<MailboxEntry>& entries, const QString& mobileAddress,
                                   const PopLogin& login) const {
    return judgeReplies(entries, ReplyCriteria{mobileAddress, mailbox_.baselineKnown, requestTime_,
                                               login.user, login.server, mailbox_.requestId});
}

qsizetype PauseSession::findReplyIn(const QList<MailboxEntry>& entries,
                                    const QString& mobileAddress, const PopLogin& login) const {
    return judge(entries, mobileAddress, login).reply;
}

qsizetype PauseSession::countForgedReplies(const QList<MailboxEntry>& entries,
                                           const QString& mobileAddress,
                                           const PopLogin& login) const {
    return judge(entries, mobileAddress, login).forged.size();
}

MailNotices PauseSession::takeNewNotices(const MailNotices& notices) {
    MailNotices fresh;
    for (const MailNotice& notice : notices) {
        const auto same = [&notice](const MailNotice& shown) { return sameFinding(shown, notice); };
        if (std::any_of(noticesShown_.cbegin(), noticesShown_.cend(), same))
            continue;
        // Recorded inside the loop, so a repeat within the same batch is dropped too: with A
        // already shown, the batch A, B, B returns just B. The order of the batch is kept.
        noticesShown_.append(notice);
        fresh.append(notice);
    }
    return fresh;
}

} // namespace vantrel
