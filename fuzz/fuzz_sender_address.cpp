// A reply's From value as the server sent it, and the comparison with the phone's address.
#include "fuzz_support.h"
#include "mail/sender_address.h"

using namespace vantrel;

namespace {

QString asciiLower(const QString& text) {
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

bool plainAddressCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           QStringView(u"!#$%&'*+-/=?^_`{|}~.@").contains(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is the From value, then optionally two NULs and the phone's address as typed (a
    // single NUL stays in the From value).
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = input.indexOf(QByteArrayView("\0\0", 2));
    const QByteArray from = split < 0 ? input : input.first(split);
    const QString phone = split < 0 ? QString() : QString::fromUtf8(input.sliced(split + 2));

    const QString address = singleMailboxAddress(from);
    if (!address.isEmpty()) {
        // What comes out goes into a comparison and a domain lookup: one plain address.
        fuzz::check(address.count(u'@') == 1, "sender without exactly one @");
        for (const QChar c : address)
            fuzz::check(c.unicode() > 0x20 && c.unicode() < 0x7f,
                        "sender with a blank, control or non-ASCII character");
        // A C string would end at a NUL and hide what follows it.
        fuzz::check(!from.contains('\0'), "an address read from a value with a NUL");
    }

    const QString expected = phone.isEmpty() ? address : phone;
    if (sameMailAddress(address, expected)) {
        fuzz::check(!address.isEmpty(), "an empty sender is the phone");
        fuzz::check(asciiLower(address) == asciiLower(expected),
                    "the phone matched beyond ASCII case folding");
        for (const QChar c : address)
            fuzz::check(plainAddressCharacter(c), "the phone matched a non-plain address");
    }
    return 0;
}
