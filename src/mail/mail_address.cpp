// Address checks: a pure function with one fault per kind of fault.
#include "mail_address.h"

#include <algorithm>

namespace vantrel {

namespace {

// ASCII only, so a full-width letter or an underscore in the domain ends as BadDomain.
bool isDomainChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.';
}

// The code point at `i`, a surrogate pair read whole.
int codePointAt(const QString& text, qsizetype i) {
    const QChar c = text[i];
    // A surrogate without its partner falls through and is returned as its own code unit.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return static_cast<int>(QChar::surrogateToUcs4(c, text[i + 1]));
    return c.unicode();
}

// Leaves `character` at a code point only for NonAscii and ForbiddenCharacter. The first loop
// covers the whole address before the second starts, so "a b\n" is a LineBreak, not a Blank.
InputFault characterFault(const QString& address, int& character) {
    for (QChar c : address) {
        // The address itself is then left out of the failure: it would break the line.
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return InputFault::LineBreak;
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return InputFault::ControlCharacter;
    }
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address[i];
        // Must come before the NonAscii test: isSpace() also matches the ideographic space U+3000,
        // which is thus reported as Blank.
        if (c.isSpace()) {
            character = -1;
            return InputFault::Blank;
        }
        character = codePointAt(address, i);
        // A surrogate pair stops here at its high half, so the loop never reads a low half as a
        // character.
        if (c.unicode() >= 0x80)
            return InputFault::NonAscii;
        if (QStringView(u"<>,;:()[]\\\"").contains(c))
            return InputFault::ForbiddenCharacter;
    }
    // The loop has left the last good character here; clear it.
    character = -1;
    return InputFault::None;
}

InputFault shapeFault(const QString& address) {
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return InputFault::NoAt;
    // Tested before the empty local part, so "@@" gives TwoAts.
    if (address.indexOf(u'@', at + 1) >= 0)
        return InputFault::TwoAts;
    if (at == 0)
        return InputFault::EmptyLocalPart;
    const QString domain = address.mid(at + 1);
    if (domain.isEmpty())
        return InputFault::EmptyDomain;
    // A domain without a dot, such as "localhost", passes.
    const bool domainOk = std::all_of(domain.begin(), domain.end(), isDomainChar) &&
                          !domain.startsWith(u'.') && !domain.endsWith(u'.') &&
                          !domain.startsWith(u'-') && !domain.contains(QStringLiteral(".."));
    return domainOk ? InputFault::None : InputFault::BadDomain;
}

} // namespace

Failure checkMailAddress(const QString& address, SettingBox box) {
    int character = -1;
    InputFault fault = address.isEmpty() ? InputFault::Empty : characterFault(address, character);
    // shapeFault runs only on text that passed characterFault, so a character fault hides a shape
    // fault.
    if (fault == InputFault::None)
        fault = shapeFault(address);
    if (fault == InputFault::None)
        return {};
    Failure failure;
    failure.kind = FailureKind::BadAddress;
    failure.box = box;
    failure.input = fault;
    failure.number = character;
    if (fault != InputFault::Empty && fault != InputFault::LineBreak &&
        fault != InputFault::ControlCharacter)
        failure.place = address;
    return failure;
}

QString mailAddressDomain(const QString& address) {
    // Without an "@", lastIndexOf gives -1 and mid(0) returns the whole text.
    return address.mid(address.lastIndexOf(u'@') + 1);
}

} // namespace vantrel
