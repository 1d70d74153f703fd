// Header text decoding: encoded words as real mailers split them, raw and mislabelled charsets.
#include "mail/header_text.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

struct TextCase {
    std::string name;
    QByteArray raw;
    QString decoded;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeHeaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeHeaderText, GivesTheText) {
    EXPECT_EQ(decodeHeaderText(GetParam().raw), GetParam().decoded);
}

const QString kKeyword = QStringLiteral("Re: print_job_resume");
const QString kJapanese = QStringLiteral("【返信】Re: print_job_resume です");

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeHeaderText,
    ::testing::Values(
        // GMime 3.2 stops after the first word here ("Re: print_j").
        TextCase{"PaddedBWordThenMore",
                 "=?UTF-8?B?UmU6IHByaW50X2o=?= =?UTF-8?B?b2JfcmVzdW1l?=", kKeyword},
        TextCase{"FoldedAdjacentWords",
                 "=?UTF-8?B?UmU6IHByaW50X2o=?=\r\n =?UTF-8?B?b2JfcmVzdW1l?=", kKeyword},
        // Folded inside a word's own text: the fold is no part of it.
        TextCase{"FoldedInsideBText", "=?UTF-8?B?UmU6IHByaW50X2pv\r\n Yl9yZXN1bWU=?=", kKeyword},
        TextCase{"FoldedInsideQText", "=?UTF-8?Q?Re=3A_print=5Fjob\r\n\t=5Fresume?=", kKeyword},
        // A blank the sender wrote inside a word's text is no fold: the word is not one.
        TextCase{"BlankInsideBTextIsNoWord", "=?UTF-8?B?UmU6IHByaW50X2pv Yl9yZXN1bWU=?=",
                 QStringLiteral("=?UTF-8?B?UmU6IHByaW50X2pv Yl9yZXN1bWU=?=")},
        TextCase{"TabBetweenWords", "=?utf-8?q?Re=3A_print=5Fjob?=\t=?utf-8?q?_resume?=",
                 QStringLiteral("Re: print_job resume")},
        // "返" (E8 BF 94) split after its first byte.
        TextCase{"Utf8CharacterSplitAcrossWords",
                 "=?UTF-8?B?44CQ6A==?= =?UTF-8?B?v5Tkv6HjgJE=?=", QStringLiteral("【返信】")},
        // JIS shift state carried from one word into the next, as Header() writes long text.
        TextCase{"JisShiftAcrossWords",
                 "=?iso-2022-jp?b?GyRCIVpKVj8uIVsbKEJSZTogcHJpbnRfam9iX3Jlc3VtZSAbJEIk?=\r\n "
                 "=?iso-2022-jp?b?RyQ5GyhC?=",
                 kJapanese},
        TextCase{"ShiftJisCharacterSplitAcrossWords",
                 "=?Shift_JIS?B?gXmV1JBNgXpSZTogcHJpbnRfam9iX3Jlc3VtZSCC?= "
                 "=?Shift_JIS?B?xYK3?=",
                 kJapanese},
        TextCase{"BlanksBetweenWordAndTextKept", "=?UTF-8?B?44CQ6L+U5L+h44CR?= Re: x",
                 QStringLiteral("【返信】 Re: x")},
        TextCase{"DifferentCharsetsAdjacent",
                 "=?ISO-2022-JP?B?GyRCIVpKVj8uIVsbKEI=?= =?UTF-8?Q?Re:_print=5Fjob=5Fresume?=",
                 QStringLiteral("【返信】Re: print_job_resume")},
        TextCase{"MissingPadding", "=?UTF-8?B?UmU6IHByaW50X2pvYl9yZXN1bWU?=", kKeyword},
        TextCase{"LowerCaseQAndHex", "=?utf-8?q?Re=3a_print=5fjob=5fresume?=", kKeyword},
        TextCase{"WordInsideText",
                 "Re:=?UTF-8?B?cHJpbnRfam9iX3Jlc3VtZQ==?=", QStringLiteral("Re:print_job_resume")},
        TextCase{"LanguageSuffix", "=?UTF-8*ja?B?UmU6IHByaW50X2pvYl9yZXN1bWU=?=", kKeyword},
        // s-nail labels JIS text as us-ascii.
        TextCase{"JisLabelledUsAscii",
                 "=?us-ascii?B?GyRCIVpKVj8uIVsbKEJSZTogcHJpbnRfam9iX3Jlc3VtZSAbJEIkRyQ5GyhC?=",
                 kJapanese},
        TextCase{"UnknownCharsetAsciiText", "=?x-unknown?Q?Re:_print=5Fjob=5Fresume?=", kKeyword},
        TextCase{"UnknownCharsetUtf8Bytes",
                 "=?x-unknown?B?44CQ6L+U5L+h44CR?=", QStringLiteral("【返信】")},
        TextCase{"Utf8LabelOverShiftJis", "=?UTF-8?B?gXmV1JBNgXo=?=", QStringLiteral("【返信】")},
        TextCase{"Windows31j", "=?windows-31j?B?h0CHQQ==?=", QStringLiteral("①②")},
        // NEC row 13 in ISO-2022-JP (CP50221): glibc's ISO-2022-JP refuses it.
        TextCase{"JisNecExtension", "=?ISO-2022-JP?B?GyRCLSEtIhsoQg==?=", QStringLiteral("①②")},
        TextCase{"JisHalfWidthKana", "=?ISO-2022-JP?B?GyhJMSQbKEIgcHJpbnRfam9iX3Jlc3VtZQ==?=",
                 QStringLiteral("ｱ､ print_job_resume")},
        TextCase{"EucJpWord",
                 "=?EUC-JP?B?odrK1r+uodtSZTogcHJpbnRfam9iX3Jlc3VtZSCkx6S5?=", kJapanese},
        TextCase{"Latin1Word", "=?ISO-8859-1?Q?caf=E9?=", QStringLiteral("café")},
        TextCase{"BrokenBase64KeptAsWritten", "=?UTF-8?B?!!!?=", QStringLiteral("=?UTF-8?B?!!!?=")},
        TextCase{"CharsetNameWithSlashesNotUsed", "=?UTF-8//IGNORE?Q?abc?=", QStringLiteral("abc")},
        TextCase{"RawUtf8", "\xe3\x80\x90\xe8\xbf\x94\xe4\xbf\xa1\xe3\x80\x91Re: x",
                 QStringLiteral("【返信】Re: x")},
        TextCase{"RawShiftJis", "\x81y\x95\xd4\x90M\x81zRe: print_job_resume \x82\xc5\x82\xb7",
                 kJapanese},
        TextCase{"RawEucJp",
                 "\xa1\xda\xca\xd6\xbf\xae\xa1\xdbRe: print_job_resume \xa4\xc7\xa4\xb9",
                 kJapanese},
        TextCase{"RawJis", "\x1b$B!ZJV?.![\x1b(BRe: print_job_resume \x1b$B$G$9\x1b(B", kJapanese},
        // "=?" (0x3D 0x3F) inside two-byte JIS is the kanji 「戎」, not the start of a word.
        TextCase{"RawJisHoldingEqualsQuestion", "\x1b$B=?\x1b(B print_job_resume",
                 QStringLiteral("戎 print_job_resume")},
        TextCase{"RawJisThenEncodedWord",
                 "\x1b$B!ZJV?.![\x1b(B =?UTF-8?B?UmU6IHByaW50X2pvYl9yZXN1bWU=?=",
                 QStringLiteral("【返信】 Re: print_job_resume")},
        TextCase{"OuterBlanksTrimmed", "  \tprint_job_resume \t",
                 QStringLiteral("print_job_resume")},
        TextCase{"Empty", "", QString()}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return param.param.name; });

TEST(DecodeCharsetText, LabelThatDoesNotFitFallsBackToTheBytes) {
    EXPECT_EQ(decodeCharsetText("\xa1\xda\xca\xd6\xbf\xae\xa1\xdb", "us-ascii"),
              QStringLiteral("【返信】"));
    EXPECT_EQ(decodeCharsetText("\xff\xfe", "UTF-8"), QString::fromUtf8("\xff\xfe"));
}

} // namespace
} // namespace vantrel
