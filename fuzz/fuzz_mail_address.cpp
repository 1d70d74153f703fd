// The account and phone address boxes: what passes goes into SMTP commands and headers.
#include "fuzz_support.h"
#include "mail/mail_address.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString address = fuzz::text(data, size);
    // A refusal ends the run, provided it names the box it was asked about; the checks below hold
    // for accepted addresses only.
    if (const Failure refused = checkMailAddress(address, SettingBox::MobileAddress); refused) {
        fuzz::check(refused.box == SettingBox::MobileAddress &&
                        refused.kind == FailureKind::BadAddress,
                    "refusal does not name the box");
        return 0;
    }
    fuzz::check(address.count(u'@') == 1, "address without exactly one @ accepted");
    for (const QChar c : address) {
        fuzz::check(c.unicode() > 0x20 && c.unicode() < 0x7f,
                    "address with a blank, control or non-ASCII character accepted");
        fuzz::check(!QStringView(u"<>,;:()[]\\\"").contains(c),
                    "address with a character that ends an SMTP path or a header accepted");
    }
    const QString domain = mailAddressDomain(address);
    fuzz::check(!domain.isEmpty() && !address.startsWith(u'@'), "empty local part or domain");
    fuzz::check(address.endsWith(u'@' + domain), "domain is not the part after the @");
    return 0;
}
