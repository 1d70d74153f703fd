// POP3 listings: each line checked as it arrives, with caps on what the whole may hold.
#include "uidl_listing.h"

#include <algorithm>

namespace vantrel {

namespace {

// Stricter than toUInt, which also takes forms such as "+5".
bool allDigits(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool ListingBuilder::addLine(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    // Refuses a line with no space (-1) and one that starts with a space (0). So "5" alone is
    // malformed, while a UIDL "5 " goes on with an empty id and counts as unidentified.
    if (space <= 0)
        return false;
    const QByteArray number = line.left(space);
    // RFC 1939 allows more than one space and trailing text after the size.
    QByteArray rest = line.mid(space + 1).trimmed();
    bool ok = false;
    const uint value = number.toUInt(&ok);
    if (!ok || !allDigits(number) || value == 0)
        return false;
    ListedMessage message;
    message.number = value;
    if (kind_ == ListingKind::Uidl) {
        // RFC 1939: the id is 1 to 70 printable characters.
        if (rest.isEmpty() || rest.size() > 70 ||
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 0x21 && c <= 0x7e; })) {
            if (unidentified_.size() < kMaxMessages)
                unidentified_.append(value);
            return true;
        }
        // A repeated id keeps the number of its first listing here, and both messages still go
        // into messages_.
        if (seen_.contains(rest))
            duplicates_ = true;
        else
            seen_.insert(rest, value);
        message.uid = std::move(rest);
    } else {
        // Whatever follows the size is dropped: "7 1200 extra" gives 1200.
        const qsizetype end = rest.indexOf(' ');
        const QByteArray size = end < 0 ? rest : rest.left(end);
        const qulonglong bytes = size.toULongLong(&ok);
        if (!ok || !allDigits(size))
            return false;
        message.size = bytes;
    }
    messages_.append(std::move(message));
    if (messages_.size() > kMaxMessages) {
        tooMany_ = true;
        const ListedMessage& oldest = messages_.first();
        if (kind_ == ListingKind::Uidl) {
            // The entry goes only if it is this message's own. With "a" listed as 1 and 2,
            // dropping 1 erases it, and dropping 2 then finds nothing to erase.
            if (const auto at = seen_.constFind(oldest.uid);
                at != seen_.cend() && at.value() == oldest.number)
                seen_.erase(at);
        }
        messages_.removeFirst();
    }
    return true;
}

std::optional<QList<UidlItem>> parseUidlListing(const QByteArray& reply) {
    ListingBuilder builder(ListingKind::Uidl);
    qsizetype start = 0;
    bool ended = false;
    while (start < reply.size()) {
        const qsizetype end = reply.indexOf('\n', start);
        if (end < 0)
            return std::nullopt; // a last line without its line end was cut
        QByteArray line = reply.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // Tested before the stuffed dot is removed, or a line sent as ".." would end the listing.
        if (line == ".") {
            ended = true;
            break;
        }
        if (line.startsWith('.'))
            line.remove(0, 1);
        if (!builder.addLine(line))
            return std::nullopt;
    }
    // After the "." line, start is just past its line end, so bytes following it fail the reply.
    // An empty reply fails too, as ended stays false.
    if (!ended || start != reply.size())
        return std::nullopt;
    QList<UidlItem> items;
    items.reserve(builder.messages().size());
    // Messages without a readable id are absent here, so numbers may have gaps.
    for (const ListedMessage& message : builder.messages())
        items.append({message.number, QString::fromLatin1(message.uid)});
    return items;
}

} // namespace vantrel
