// The sender's address from raw From values, and the comparison with the mobile address.
#include "mail/sender_address.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

struct FromCase {
    std::string name;
    QByteArray value;
    QString address; // empty: not one well-formed mailbox
};

void PrintTo(const FromCase& c, std::ostream* out) {
    *out << c.name;
}

class SingleMailboxAddress : public ::testing::TestWithParam<FromCase> {};

TEST_P(SingleMailboxAddress, ReadsTheOneMailbox) {
    EXPECT_EQ(singleMailboxAddress(GetParam().value), GetParam().address);
}

const QString kCarrier = QStringLiteral("taro..yamada.@docomo.ne.jp");

INSTANTIATE_TEST_SUITE_P(
    Table, SingleMailboxAddress,
    ::testing::Values(
        FromCase{"Bare", "taro@docomo.ne.jp", QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"Angle", "<taro@docomo.ne.jp>", QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"BlanksInsideAngle", "Taro < taro@docomo.ne.jp >",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"CarrierBare", "taro..yamada.@docomo.ne.jp", kCarrier},
        FromCase{"CarrierLeadingDot", ".taro@ezweb.ne.jp", QStringLiteral(".taro@ezweb.ne.jp")},
        FromCase{"CarrierQuoted", "\"taro..yamada.\"@docomo.ne.jp", kCarrier},
        FromCase{"EncodedNameWithComma",
                 "=?UTF-8?B?WWFtYWRhLCBUYXJv?= <taro..yamada.@docomo.ne.jp>", kCarrier},
        FromCase{"QEncodedNameWithSpecials",
                 "=?UTF-8?Q?Yamada,_Taro_<home>?= <" + QByteArray("taro..yamada.@docomo.ne.jp>"),
                 kCarrier},
        FromCase{"QuotedNameWithSpecials", "\"Yamada, Taro <a@b.jp>\" <taro..yamada.@docomo.ne.jp>",
                 kCarrier},
        // 「山田太郎」 in raw JIS: its bytes hold "3", "E", "D", "@" and "O" ...
        FromCase{"RawJisName", "\x1b$B;3ED\x42\x40O:\x1b(B <taro..yamada.@docomo.ne.jp>", kCarrier},
        // ... and 「＜，＠」 holds "<", "," and "@" bytes outright.
        FromCase{"RawJisNameWithAsciiSpecials", "\x1b$B!c!$!w\x1b(B <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"JisLabelledUsAsciiName",
                 "=?us-ascii?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"RawShiftJisName", "\x8eR\x93\x63 <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"RawUtf8Name", "\xe5\xb1\xb1\xe7\x94\xb0 <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"Comments", "(phone) taro@docomo.ne.jp (Taro (home))",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"FoldedName", "=?UTF-8?B?5bGx55Sw?=\r\n <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        // Not one well-formed mailbox: not the phone, whatever else it says.
        FromCase{"SecondDomain", "phone@example.jp@evil.example", QString()},
        FromCase{"SecondDomainInAngle", "<phone@example.jp@evil.example>", QString()},
        FromCase{"NulBeforeSecondDomain", QByteArray("phone@example.jp\0@evil.example", 30),
                 QString()},
        FromCase{"NulInName", QByteArray("a\0b <phone@example.jp>", 22), QString()},
        // Escaped by a backslash in a comment or a quoted string, a NUL is still a NUL.
        FromCase{"EscapedNulInComment", QByteArray("phone@example.jp (\\\0)", 21), QString()},
        FromCase{"EscapedNulInQuotedName", QByteArray("\"a\\\0\" <phone@example.jp>", 24),
                 QString()},
        FromCase{"TwoMailboxes", "phone@example.jp, evil@example.com", QString()},
        FromCase{"TwoAngles", "<phone@example.jp> <evil@example.com>", QString()},
        FromCase{"TextAfterAngle", "<phone@example.jp> evil", QString()},
        FromCase{"Group", "Friends: phone@example.jp;", QString()},
        FromCase{"Route", "<@relay.example:phone@example.jp>", QString()},
        FromCase{"QuotedAt", "\"phone@example.jp\"@evil.example", QString()},
        FromCase{"QuotedBlank", "\"taro yamada\"@docomo.ne.jp", QString()},
        FromCase{"DomainLiteral", "phone@[192.0.2.1]", QString()},
        FromCase{"DomainTrailingDot", "phone@example.jp.", QString()},
        FromCase{"EightBitLocalPart", "t\xc3\xa4ro@docomo.ne.jp", QString()},
        FromCase{"UnclosedAngle", "Taro <phone@example.jp", QString()},
        FromCase{"UnclosedQuote", "\"Taro <phone@example.jp>", QString()},
        FromCase{"UnclosedComment", "(Taro phone@example.jp", QString()},
        FromCase{"BlankInAddress", "phone @example.jp", QString()},
        FromCase{"ControlCharacter", "phone\x01@example.jp", QString()},
        FromCase{"NoAt", "undisclosed", QString()}, FromCase{"Empty", "", QString()},
        // Raw Shift_JIS in a quoted name: "ソ" is 0x83 0x5C, whose second byte is no backslash.
        FromCase{"QuotedShiftJisEndingIn5C", "\"\x83\x5c\" <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"QuotedShiftJisWith5CInside", "\"\x83\x5c\x83\x74\x83\x67\" <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        // Where the plain reading finds a mailbox, that is the one.
        FromCase{"EscapedQuoteReadPlainlyFirst",
                 "\"a\x83\\\" <evil@example.jp>\" <taro@docomo.ne.jp>",
                 QStringLiteral("taro@docomo.ne.jp")},
        FromCase{"ShiftJisRetryStillOneMailbox", "\"\x83\x5c\" <taro@docomo.ne.jp>, <x@example.jp>",
                 QString()}),
    [](const ::testing::TestParamInfo<FromCase>& param) { return param.param.name; });

TEST(SameMailAddress, FoldsAsciiCaseOnly) {
    EXPECT_TRUE(sameMailAddress(QStringLiteral("Taro..Yamada.@DoCoMo.NE.JP"), kCarrier));
    // KELVIN SIGN and LATIN SMALL LETTER LONG S fold to "k" and "s" in Unicode.
    EXPECT_FALSE(
        sameMailAddress(QStringLiteral("\u212Aen@example.jp"), QStringLiteral("ken@example.jp")));
    EXPECT_FALSE(
        sameMailAddress(QStringLiteral("\u017Fato@example.jp"), QStringLiteral("sato@example.jp")));
    EXPECT_FALSE(
        sameMailAddress(QStringLiteral("ken@example.jp"), QStringLiteral("\u212Aen@example.jp")));
}

TEST(SameMailAddress, WantsOnePlainAddress) {
    const QString phone = QStringLiteral("phone@example.jp");
    EXPECT_TRUE(sameMailAddress(phone, phone));
    EXPECT_FALSE(sameMailAddress(phone + QStringLiteral("@evil.example"), phone));
    EXPECT_FALSE(sameMailAddress(phone + QChar(0) + QStringLiteral("@evil.example"), phone));
    EXPECT_FALSE(sameMailAddress(phone + QChar(0), phone + QChar(0)));
    EXPECT_FALSE(sameMailAddress(QStringLiteral("phone@example.jp@x"),
                                 QStringLiteral("phone@example.jp@x")));
    EXPECT_FALSE(sameMailAddress(QString(), QString()));
    EXPECT_FALSE(sameMailAddress(QStringLiteral("phone@example.j"), phone));
}

} // namespace
} // namespace vantrel
