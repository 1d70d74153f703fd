// The POP3 UIDL answer as the server sends it.
#include "fuzz_support.h"
#include "mail/uidl_listing.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<QList<UidlItem>> items = parseUidlListing(fuzz::bytes(data, size));
    if (!items)
        return 0;
    // A number goes back into "TOP n 0" and an id into the pause's sets: both must be clean.
    for (const UidlItem& item : *items) {
        fuzz::check(item.number > 0, "message number 0 accepted");
        fuzz::check(!item.uidl.isEmpty(), "empty unique id accepted");
        for (const QChar c : item.uidl)
            fuzz::check(c.unicode() >= 0x21 && c.unicode() <= 0x7e,
                        "unique id with a blank, control or non-ASCII character accepted");
    }
    return 0;
}
