// A "TOP n 0" header block as the server sends it, through GMime into a mailbox entry.
#include "fuzz_support.h"
#include "mail/mail_mime.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MailboxEntry entry = parseHeaderBlock(fuzz::bytes(data, size));
    // The uidl is the caller's to fill; the parser must leave it alone.
    fuzz::check(entry.uidl.isEmpty(), "header block reader filled the uidl");
    // Touch every field so a bad QString or QDateTime shows here rather than in a later poll.
    volatile qsizetype sink = entry.fromAddress.size() + entry.subject.size() +
                              entry.threadIds.size() + entry.authStamps.size() +
                              (entry.date.isValid() ? 1 : 0);
    (void)sink;
    // What one header block can make a pause keep is bounded.
    fuzz::check(entry.threadIds.size() <= 32 && entry.authStamps.size() <= 16,
                "header block reader kept more ids or stamps than its bound");
    return 0;
}
