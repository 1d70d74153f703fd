// The listing of a poll against the pause: which messages are new, which are to be fetched.
#include "pop3_listing.h"

#include <QSet>

namespace vantrel::pop3 {

namespace {

QString keyFor(const ListedMessage& message, ListingKind kind, bool duplicated) {
    // A space never occurs in a UIDL, so these stand-ins never equal a real id.
    if (kind == ListingKind::List)
        return QStringLiteral(" list %1 %2").arg(message.number).arg(message.size);
    const QString uid = QString::fromLatin1(message.uid);
    return duplicated ? uid + QStringLiteral(" #%1").arg(message.number) : uid;
}

QSet<QByteArray> duplicatedIds(const ListingBuilder& listing) {
    QSet<QByteArray> seen;
    QSet<QByteArray> duplicated;
    for (const ListedMessage& message : listing.messages())
        if (!seen.contains(message.uid))
            seen.insert(message.uid);
        else
            duplicated.insert(message.uid);
    return duplicated;
}

void addListingNotices(const ListingBuilder& listing, ListingKind kind, PollResult& result,
                       const QString& place) {
    if (!listing.unidentified().isEmpty()) {
        MailNotice notice =
            mailNotice(NoticeKind::UnidentifiedMessage, place, listing.unidentified().first());
        notice.count = listing.unidentified().size();
        result.notices.append(notice);
    }
    if (listing.tooMany()) {
        MailNotice notice = mailNotice(NoticeKind::TooManyMessages, place);
        notice.count = ListingBuilder::kMaxMessages;
        result.notices.append(notice);
    }
    if (kind == ListingKind::List)
        result.notices.append(mailNotice(NoticeKind::LacksUidl, place));
    if (listing.hasDuplicateIds())
        result.notices.append(mailNotice(NoticeKind::DuplicateIds, place));
}

} // namespace

PollCandidates pollCandidates(const ListingBuilder& listing, ListingKind kind, PauseMailbox& pause,
                              PollResult& result, const MailServer& server) {
    addListingNotices(listing, kind, result, server.display());
    // Without ids, or with ids that do not tell messages apart, the listing cannot show what
    // was there before the request: the Date rule decides.
    if (kind == ListingKind::List || listing.hasDuplicateIds())
        pause.baselineKnown = false;
    const QSet<QByteArray> duplicated =
        listing.hasDuplicateIds() ? duplicatedIds(listing) : QSet<QByteArray>();

    PollCandidates candidates;
    candidates.listed.reserve(static_cast<size_t>(listing.messages().size()));
    for (const ListedMessage& message : listing.messages()) {
        Candidate candidate{message.number,
                            keyFor(message, kind, duplicated.contains(message.uid))};
        if ((pause.baselineKnown && pause.baseline.contains(candidate.key)) ||
            pause.skipped.contains(candidate.key))
            continue;
        if (!pause.fetched.contains(candidate.key))
            candidates.wanted.push_back(candidate);
        candidates.listed.push_back(std::move(candidate));
    }
    return candidates;
}

} // namespace vantrel::pop3
