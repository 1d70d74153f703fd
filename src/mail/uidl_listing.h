// POP3 listings (UIDL, LIST) read line by line with bounds, and the same as a pure function over
// a whole multi-line reply. Strict on the number (it goes back into a command), opaque on the id.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace vantrel {

struct UidlItem {
    quint32 number = 0; // the message number of this session, as TOP wants it
    QString uidl;       // opaque, compared as it stands
};

// One line of a listing: "n uid" (UIDL) or "n size" (LIST).
struct ListedMessage {
    quint32 number = 0;
    QByteArray uid;   // UIDL only
    quint64 size = 0; // LIST only
};

enum class ListingKind { Uidl, List };

// Collects a listing's lines as they arrive. A mailbox of 100,000 messages lists in about
// 2.5 MB; the caps keep a hostile listing from costing more than a few tens of MB.
class ListingBuilder {
public:
    static constexpr qsizetype kMaxMessages = 300000;

    explicit ListingBuilder(ListingKind kind) : kind_(kind) {}
    // False when the line is malformed. A UIDL line whose number is right but whose id is not
    // (a space, a tab, over 70 characters, a byte outside printable ASCII: some servers list a
    // sender-chosen X-UIDL as it stands) is one message that cannot be identified: it is left
    // out and counted, and the rest of the listing stands. Beyond kMaxMessages the oldest
    // (first listed) are left out, so the newest kMaxMessages remain.
    bool addLine(const QByteArray& line);
    bool tooMany() const { return tooMany_; }
    // The message numbers whose ids could not be read, up to kMaxMessages of them.
    const QList<quint32>& unidentified() const { return unidentified_; }
    const QList<ListedMessage>& messages() const { return messages_; }
    // Ids listed more than once: a server that does so cannot tell those messages apart.
    bool hasDuplicateIds() const { return duplicates_; }

private:
    ListingKind kind_;
    QList<ListedMessage> messages_;
    QHash<QByteArray, quint32> seen_;
    bool duplicates_ = false;
    bool tooMany_ = false;
    QList<quint32> unidentified_;
};

// The lines of a multi-line reply after its status line, up to and including the "." line,
// dot-stuffed as on the wire. nullopt when a line is malformed or the "." line is missing: a
// listing cut short is never taken for a whole one.
std::optional<QList<UidlItem>> parseUidlListing(const QByteArray& reply);

} // namespace vantrel
