// libFuzzer target: POP3 listings (UIDL and LIST, as multi-line replies with their "." line) and
// the small reply readers (capabilities, APOP timestamp, response code). Nothing may crash, and
// a listing that is accepted must hold only well-formed ids.
#include "mail/pop3_replies.h"
#include "mail/uidl_listing.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    if (const auto items = vantrel::parseUidlListing(input)) {
        for (const vantrel::UidlItem& item : *items) {
            if (item.number == 0 || item.uidl.isEmpty() || item.uidl.size() > 70)
                std::abort();
        }
    }

    vantrel::ListingBuilder sizes(vantrel::ListingKind::List);
    vantrel::pop3::Capabilities capabilities;
    for (const QByteArray& line : input.split('\n')) {
        sizes.addLine(line);
        vantrel::pop3::addCapabilityLine(capabilities, line);
        const QByteArray stamp = vantrel::pop3::apopTimestamp(line);
        if (!stamp.isEmpty() && (!stamp.startsWith('<') || !stamp.endsWith('>')))
            std::abort();
        vantrel::pop3::responseCode(line);
    }
    return 0;
}
