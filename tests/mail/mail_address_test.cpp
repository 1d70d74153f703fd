// Address checks: carriers' RFC-breaking addresses pass, anything that could inject is refused.
#include "mail/mail_address.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vantrel {
namespace {

using namespace std::string_view_literals;

// Through a view, so an embedded NUL stays part of the text.
QString text(std::u16string_view view) {
    // The explicit size matters: without it fromUtf16 would stop at the first zero unit, and the
    // row ending in U+0000 would test a harmless address.
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

class AcceptedAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(AcceptedAddress, HasNoProblem) {
    const QString address = QString::fromUtf8(GetParam());
    // A default Failure means no problem was found. The address is streamed so that a failing row
    // can be told from the others.
    EXPECT_EQ(checkMailAddress(address, SettingBox::MobileAddress), Failure()) << GetParam();
}

// Each row bends or stretches a usual rule: two dots in a row, a dot just before the @ or at the
// start, a slash and question mark, a plus tag, a domain without a dot, a hyphen in the domain.
INSTANTIATE_TEST_SUITE_P(Table, AcceptedAddress,
                         ::testing::Values("pc@example.test", "taro..yamada.@docomo.ne.jp",
                                           ".taro@ezweb.ne.jp", "a.-_/?@softbank.ne.jp",
                                           "Taro.Yamada+print@i.softbank.jp", "x@localhost",
                                           "first.last@sub-domain.example.co.jp"));

struct Refused {
    // A view owns nothing, so rows must point at string literals, which live as long as the
    // program.
    std::u16string_view address;
    InputFault fault;
    // char32_t holds a character outside the basic plane in one value; 0 means that no character
    // is named.
    char32_t character = 0; // the character named, if any
};

// By its fault, so that CTest's names stay the same from build to build.
void PrintTo(const Refused& c, std::ostream* out) {
    *out << "fault " << int(c.fault);
}

class RefusedAddress : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedAddress, SaysWhyAndNamesTheBox) {
    const Refused& c = GetParam();
    const QString address = text(c.address);
    Failure expected;
    expected.kind = FailureKind::BadAddress;
    expected.box = SettingBox::Account;
    expected.input = c.fault;
    // The address is kept to be shown, except where it would break the line (or is empty).
    const bool shown = c.fault != InputFault::Empty && c.fault != InputFault::LineBreak &&
                       c.fault != InputFault::ControlCharacter;
    expected.place = shown ? address : QString();
    // The code point goes into number: '<' gives 60 and U+1F600 gives 128512, while a row without
    // a character expects -1.
    expected.number = c.character ? int(c.character) : -1;
    EXPECT_EQ(checkMailAddress(address, SettingBox::Account), expected);
}

using enum InputFault;

// Several rows have more than one fault and fix which is reported: the CRLF row also holds a blank
// and '<' but is a LineBreak, and the comma row holds two @ but names the comma. NUL counts as a
// LineBreak, and the ideographic space U+3000 as a Blank, not as NonAscii.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAddress,
    ::testing::Values(
        Refused{u""sv, Empty}, Refused{u"taro@docomo.ne.jp\r\nRCPT TO:<x@y>"sv, LineBreak},
        Refused{u"taro@docomo.ne.jp\n"sv, LineBreak}, Refused{u"taro\r@docomo.ne.jp"sv, LineBreak},
        Refused{u"taro@docomo.ne.jp\u0000"sv, LineBreak},
        Refused{u"taro@docomo.ne.jp\t"sv, ControlCharacter},
        Refused{u"taro@docomo.ne.jp\u007f"sv, ControlCharacter},
        Refused{u" taro@docomo.ne.jp"sv, Blank}, Refused{u"taro@docomo.ne.jp "sv, Blank},
        Refused{u"taro yamada@docomo.ne.jp"sv, Blank}, Refused{u"taro@docomo.ne.jp\u3000"sv, Blank},
        Refused{u"taro＠docomo.ne.jp"sv, NonAscii, u'＠'},
        Refused{u"たろう@docomo.ne.jp"sv, NonAscii, u'た'},
        // Named whole, not by half of its surrogate pair.
        Refused{u"taro\U0001F600@docomo.ne.jp"sv, NonAscii, U'\U0001F600'},
        Refused{u"<taro@docomo.ne.jp>"sv, ForbiddenCharacter, u'<'},
        Refused{u"taro@docomo.ne.jp>"sv, ForbiddenCharacter, u'>'},
        Refused{u"taro@docomo.ne.jp,jiro@docomo.ne.jp"sv, ForbiddenCharacter, u','},
        Refused{u"Taro <taro@docomo.ne.jp>"sv, Blank},
        Refused{u"\"taro\"@docomo.ne.jp"sv, ForbiddenCharacter, U'"'},
        Refused{u"taro@[127.0.0.1]"sv, ForbiddenCharacter, u'['},
        Refused{u"taro.docomo.ne.jp"sv, NoAt}, Refused{u"taro@jiro@docomo.ne.jp"sv, TwoAts},
        Refused{u"@docomo.ne.jp"sv, EmptyLocalPart}, Refused{u"taro@"sv, EmptyDomain},
        Refused{u"taro@docomo..ne.jp"sv, BadDomain}, Refused{u"taro@.docomo.ne.jp"sv, BadDomain},
        Refused{u"taro@docomo.ne.jp."sv, BadDomain}, Refused{u"taro@docomo!ne.jp"sv, BadDomain}));

TEST(MailAddressDomain, IsThePartAfterTheAt) {
    // The dot before the @ must not leak into the domain.
    EXPECT_EQ(mailAddressDomain(QStringLiteral("taro..yamada.@docomo.ne.jp")),
              QStringLiteral("docomo.ne.jp"));
}

} // namespace
} // namespace vantrel
