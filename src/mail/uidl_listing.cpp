// UIDL parsing: strict on the number (it goes back into a command), opaque on the id.
#include "uidl_listing.h"

#include <algorithm>

namespace vantrel {

std::optional<QList<UidlItem>> parseUidlListing(const QByteArray& body) {
    QList<UidlItem> items;
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line == ".")
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            return std::nullopt;
        const QByteArray number = line.left(space);
        const QByteArray uid = line.mid(space + 1).trimmed();
        bool ok = false;
        const uint value = number.toUInt(&ok);
        const bool digits =
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        // RFC 1939: the id is 1 to 70 printable characters.
        const bool uidOk = !uid.isEmpty() && std::all_of(uid.begin(), uid.end(), [](char c) {
            return c >= 0x21 && c <= 0x7e;
        });
        if (!ok || !digits || value == 0 || !uidOk)
            return std::nullopt;
        items.append({value, QString::fromLatin1(uid)});
    }
    return items;
}

} // namespace vantrel
