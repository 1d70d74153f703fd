// The request mail as built, and reply headers as phones and mail programs write them.
#include "mail/mail_mime.h"

#include "qt_printers.h"
#include <gmime/gmime.h>

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

// Rows in several charsets, encoded or raw, must all decode to exactly this string.
const QString kSubjectText = QStringLiteral("【返信】Re: print_job_resume です");

// Returns a new request on each call, so a test may change its copy. The recipient's local part
// needs quoting in a header and the sender's does not, so both forms occur in one message.
SmtpRequest request() {
    SmtpRequest r;
    r.server = QStringLiteral("smtp.example.jp");
    r.to = QStringLiteral("taro..yamada.@docomo.ne.jp");
    r.from = QStringLiteral("pc@example.test");
    r.password = QStringLiteral("secret");
    r.subject = QStringLiteral("print_job_resume");
    r.body = QStringLiteral("このメールに返信すると印刷が始まります。");
    return r;
}

// The offset is part of the text, so the expected Date line does not depend on the time zone of
// the machine running the test.
const QDateTime kDate =
    QDateTime::fromString(QStringLiteral("2025-06-02T10:00:05+09:00"), Qt::ISODate);

// Cuts at the blank line, keeping the CRLF of the last header, then splits at LF. Each element
// therefore still ends in CR: "A: 1\r\nB: 2\r\n\r\n" gives "A: 1\r", "B: 2\r" and an empty
// element. Without a blank line indexOf gives -1, only one byte is left, and the header checks
// fail.
QList<QByteArray> headerLines(const QByteArray& message) {
    return message.left(message.indexOf("\r\n\r\n") + 2).split('\n');
}

TEST(BuildRequestMessage, CarriesTheExactHeaders) {
    const QByteArray message =
        buildRequestMessage(request(), kDate, QStringLiteral("abc123@example.test"));
    const QList<QByteArray> lines = headerLines(message);
    // contains() compares whole elements, so a header must match to the last character and stand
    // on one line. The CR is added because headerLines leaves it on.
    auto has = [&](const char* line) { return lines.contains(QByteArray(line) + '\r'); };
    EXPECT_TRUE(has("From: pc@example.test"));
    EXPECT_TRUE(has("To: \"taro..yamada.\"@docomo.ne.jp"));
    EXPECT_TRUE(has("Subject: print_job_resume"));
    EXPECT_TRUE(has("Date: Mon, 02 Jun 2025 10:00:05 +0900"));
    // The id is passed without angle brackets; the builder adds them.
    EXPECT_TRUE(has("Message-ID: <abc123@example.test>"));
    EXPECT_TRUE(has("MIME-Version: 1.0"));
    EXPECT_TRUE(has("Content-Type: text/plain; charset=UTF-8"));
    // Either encoding keeps the Japanese body within seven bits, so the test does not tie the
    // builder to one of them.
    EXPECT_TRUE(has("Content-Transfer-Encoding: base64") ||
                has("Content-Transfer-Encoding: quoted-printable"))
        << message.toStdString();
}

TEST(BuildRequestMessage, UsesCrlfAndSevenBitOnly) {
    const QByteArray message =
        buildRequestMessage(request(), kDate, QStringLiteral("x@example.test"));
    for (qsizetype i = 0; i < message.size(); ++i) {
        // The cast is needed where char is signed: a byte such as 0xE3 would be negative there and
        // pass as less than 0x80.
        ASSERT_LT(static_cast<unsigned char>(message[i]), 0x80) << "8-bit byte at " << i;
        if (message[i] == '\n') {
            // The check of i comes first, so an LF at the very start fails the test instead of
            // reading before the array.
            ASSERT_TRUE(i > 0 && message[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    EXPECT_TRUE(message.endsWith("\r\n"));
}

// Reads the message back with GMime itself rather than parseHeaderBlock, which covers headers
// only, so the declared charset and transfer encoding are checked against the real body bytes.
TEST(BuildRequestMessage, BodyDecodesToTheJapaneseLine) {
    const QByteArray message =
        buildRequestMessage(request(), kDate, QStringLiteral("x@example.test"));
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(message.constData(), static_cast<size_t>(message.size()));
    // The parser takes its own reference to the stream, so the test still has to release the one
    // it got on creation.
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    ASSERT_NE(parsed, nullptr);
    // This pointer is borrowed from the message: it is not released here and must not be used once
    // parsed is.
    GMimeObject* body = g_mime_message_get_mime_part(parsed);
    ASSERT_TRUE(GMIME_IS_TEXT_PART(body));
    // Undoes the transfer encoding and converts to UTF-8. The returned string belongs to the
    // caller, hence the g_free below.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(body));
    // trimmed() drops any line end around the body, so only the sentence itself is compared.
    EXPECT_EQ(QString::fromUtf8(text).trimmed(), request().body);
    g_free(text);
    g_object_unref(parsed);
    g_object_unref(parser);
    g_object_unref(stream);
}

TEST(BuildRequestMessage, RoundTripsThroughTheHeaderReader) {
    SmtpRequest r = request();
    // An address that is no dot-atom is the harder case: it is written with quotes, and the reader
    // must take them off again to give what was typed.
    r.from = QStringLiteral("taro..yamada.@docomo.ne.jp");
    const MailboxEntry entry =
        parseHeaderBlock(buildRequestMessage(r, kDate, QStringLiteral("x@docomo.ne.jp")));
    EXPECT_EQ(entry.fromAddress, r.from);
    EXPECT_EQ(entry.subject, r.subject);
    // QDateTime equality compares instants, so this does not check that the offset survives.
    EXPECT_EQ(entry.date, kDate);
}

// A local part that is a dot-atom goes into From and To as typed; a carrier's that is not
// ("..", a dot at either end) is quoted, so that a strict reader sees one address.
struct HeaderAddress {
    // The address as the user enters it, which is also what parseHeaderBlock must give back.
    const char* typed;
    // The exact text expected after "From: " and "To: ".
    const char* written;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const HeaderAddress& a, std::ostream* out) {
    *out << a.typed;
}

class AddressInHeaders : public ::testing::TestWithParam<HeaderAddress> {};

TEST_P(AddressInHeaders, IsADotAtomOrQuoted) {
    SmtpRequest r = request();
    r.from = QString::fromLatin1(GetParam().typed);
    // The same address in both fields shows that sender and recipient are written by the same
    // rule.
    r.to = r.from;
    const QByteArray message = buildRequestMessage(r, kDate, QStringLiteral("x@example.test"));
    const QList<QByteArray> lines = headerLines(message);
    EXPECT_TRUE(lines.contains("From: " + QByteArray(GetParam().written) + '\r'))
        << message.toStdString();
    EXPECT_TRUE(lines.contains("To: " + QByteArray(GetParam().written) + '\r'))
        << message.toStdString();
    // And it reads back as the one mailbox typed.
    EXPECT_EQ(parseHeaderBlock(message).fromAddress, r.from);
}

// The first three rows need quotes, for a double dot, a leading dot and a trailing dot. The others
// stay bare: their signs, such as / ? ! and {, are allowed in a dot-atom, so quoting them would be
// needless.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressInHeaders,
    ::testing::Values(HeaderAddress{"taro..yamada.@docomo.ne.jp", "\"taro..yamada.\"@docomo.ne.jp"},
                      HeaderAddress{".taro@ezweb.ne.jp", "\".taro\"@ezweb.ne.jp"},
                      HeaderAddress{"taro.@docomo.ne.jp", "\"taro.\"@docomo.ne.jp"},
                      HeaderAddress{"a.-_/?@softbank.ne.jp", "a.-_/?@softbank.ne.jp"},
                      HeaderAddress{"a!#$%&'*=^`{|}~+@example.jp", "a!#$%&'*=^`{|}~+@example.jp"},
                      HeaderAddress{"pc@example.test", "pc@example.test"}));

// Two calls with the same address must differ, so the random part cannot be derived from the
// account. The domain is what follows the @, and the id must have the form that isRequestMessageId
// knows.
TEST(NewMessageId, IsRandomInTheAccountsDomain) {
    const QString a = newMessageId(QStringLiteral("taro..yamada.@docomo.ne.jp"));
    const QString b = newMessageId(QStringLiteral("taro..yamada.@docomo.ne.jp"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.endsWith(QStringLiteral("@docomo.ne.jp"))) << a.toStdString();
    EXPECT_TRUE(isRequestMessageId(a)) << a.toStdString();
}

// The tool's own request, come back (the phone's box is the account's, or a forward), is
// known by its Message-ID alone.
TEST(IsRequestMessageId, KnowsOnlyTheToolsOwnForm) {
    // The accepted form is the prefix, 32 lower-case hex digits, and the domain. The refused ids
    // below miss it by one thing at a time: 31 digits, upper-case letters, no prefix; the last is
    // an ordinary reply's id.
    EXPECT_TRUE(isRequestMessageId(u"vantrel-request.0123456789abcdef0123456789abcdef@x.jp"));
    EXPECT_FALSE(isRequestMessageId(u"vantrel-request.0123456789abcdef0123456789abcde@x.jp"));
    EXPECT_FALSE(isRequestMessageId(u"vantrel-request.0123456789ABCDEF0123456789abcdef@x.jp"));
    EXPECT_FALSE(isRequestMessageId(u"0123456789abcdef0123456789abcdef@x.jp"));
    EXPECT_FALSE(isRequestMessageId(u"reply-1@docomo.ne.jp"));
    // Ties the three functions together: an id from newMessageId, written by buildRequestMessage,
    // must still be recognised by parseHeaderBlock. A change to the id's form in one place only
    // would fail here.
    const QByteArray sent =
        buildRequestMessage(request(), kDate, newMessageId(QStringLiteral("pc@example.test")));
    EXPECT_TRUE(parseHeaderBlock(sent).ownRequest);
    EXPECT_FALSE(parseHeaderBlock("From: a@b.jp\r\nMessage-ID: <reply-1@b.jp>\r\n\r\n").ownRequest);
    // A second Message-ID field of ours counts as well.
    EXPECT_TRUE(parseHeaderBlock("From: a@b.jp\r\nMessage-ID: <reply-1@b.jp>\r\nMessage-ID: "
                                 "<vantrel-request.0123456789abcdef0123456789abcdef@x.jp>\r\n\r\n")
                    .ownRequest);
}

struct HeaderCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    QByteArray block;
    // Empty where the block does not give exactly one sender.
    QString from;
    QString subject;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseHeaderBlock : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ParseHeaderBlock, DecodesSenderAndSubject) {
    const MailboxEntry entry = parseHeaderBlock(GetParam().block);
    EXPECT_EQ(entry.fromAddress, GetParam().from);
    EXPECT_EQ(entry.subject, GetParam().subject);
}

// Puts the two values, unescaped, among the headers a delivered mail carries. Return-Path holds
// another address on purpose: a reader that took the sender from there would fail the rows. Values
// may hold folds, raw 8-bit bytes or a NUL, since QByteArray joins them by length.
QByteArray block(const QByteArray& from, const QByteArray& subject) {
    return "Return-Path: <x@example.jp>\r\nReceived: from phone by mx; Mon, 2 Jun 2025 "
           "10:01:00 +0900\r\nFrom: " +
           from + "\r\nTo: pc@example.test\r\nSubject: " + subject +
           "\r\nDate: Mon, 2 Jun 2025 10:01:00 +0900\r\n\r\n";
}

const QByteArray kPhone = "taro@docomo.ne.jp";

// A fold between a word and plain text stays as one blank, while the blank between two encoded
// words vanishes: "Re: print_j" and "ob_resume" join. Commas and angle brackets inside a quoted or
// encoded name must not be taken for address syntax. Two mailboxes, or two From fields, give no
// sender rather than the first. In the NUL row the length 31 is 17 bytes of address, the NUL and
// 13 more; without it the constructor would stop at the NUL and the row would test a plain
// address.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHeaderBlock,
    ::testing::Values(
        HeaderCase{"Iso2022JpEncodedWord",
                   block(kPhone, "=?ISO-2022-JP?B?GyRCIVpKVj8uIVsbKEJSZTogcHJpbnRfam9iX3Jlc3VtZSAb"
                                 "JEIkRyQ5GyhC?="),
                   "taro@docomo.ne.jp", kSubjectText},
        HeaderCase{"Iso2022JpFoldedWords",
                   block(kPhone, "=?ISO-2022-JP?B?GyRCIVpKVj8uIVsbKEI=?=\r\n Re: print_job_resume"),
                   "taro@docomo.ne.jp", QStringLiteral("【返信】 Re: print_job_resume")},
        HeaderCase{"ShiftJisEncodedWord",
                   block(kPhone, "=?Shift_JIS?B?gXmV1JBNgXpSZTogcHJpbnRfam9iX3Jlc3VtZSCCxYK3?="),
                   "taro@docomo.ne.jp", kSubjectText},
        HeaderCase{
            "Utf8EncodedWord",
            block(kPhone, "=?UTF-8?B?44CQ6L+U5L+h44CRUmU6IHByaW50X2pvYl9yZXN1bWUg44Gn44GZ?="),
            "taro@docomo.ne.jp", kSubjectText},
        HeaderCase{"RawShiftJis",
                   block(kPhone, "\x81y\x95\xd4\x90M\x81zRe: print_job_resume \x82\xc5\x82\xb7"),
                   "taro@docomo.ne.jp", kSubjectText},
        HeaderCase{"RawIso2022Jp",
                   block(kPhone, "\x1b$B!ZJV?.![\x1b(BRe: print_job_resume \x1b$B$G$9\x1b(B"),
                   "taro@docomo.ne.jp", kSubjectText},
        HeaderCase{"RawEucJp",
                   block(kPhone, "\xa1\xda\xca\xd6\xbf\xae\xa1\xdbRe: print_job_resume "
                                 "\xa4\xc7\xa4\xb9"),
                   "taro@docomo.ne.jp", kSubjectText},
        HeaderCase{"DisplayNameEncoded",
                   block("=?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <Taro@DoCoMo.ne.jp>",
                         "Re: print_job_resume"),
                   "Taro@DoCoMo.ne.jp", QStringLiteral("Re: print_job_resume")},
        HeaderCase{"DisplayNameQuoted", block("\"Yamada, Taro <home>\" <taro@docomo.ne.jp>", "x"),
                   "taro@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"CarrierAddressBare", block("taro..yamada.@docomo.ne.jp", "x"),
                   "taro..yamada.@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"CarrierAddressWithDisplayName",
                   block("=?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= "
                         "<Taro..Yamada.@docomo.ne.jp>",
                         "x"),
                   "Taro..Yamada.@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"CarrierAddressQuotedName",
                   block("\"a <b@c.jp>\" <taro..yamada.@docomo.ne.jp>", "x"),
                   "taro..yamada.@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"CarrierAddressWithComment", block("taro..yamada.@docomo.ne.jp (Taro)", "x"),
                   "taro..yamada.@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"QuotedLocalPart", block("\"taro..yamada.\"@docomo.ne.jp", "x"),
                   "taro..yamada.@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"PaddedWordsJoined",
                   block(kPhone, "=?UTF-8?B?UmU6IHByaW50X2o=?= =?UTF-8?B?b2JfcmVzdW1l?="),
                   "taro@docomo.ne.jp", QStringLiteral("Re: print_job_resume")},
        HeaderCase{"EncodedNameWithCommaBeforeCarrier",
                   block("=?UTF-8?B?WWFtYWRhLCBUYXJv?= <taro..yamada.@docomo.ne.jp>", "x"),
                   "taro..yamada.@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"RawJisDisplayName", block("\x1b$B;3ED!c!$!w\x1b(B <taro@docomo.ne.jp>", "x"),
                   "taro@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"NulBeforeSecondDomain",
                   block(QByteArray("taro@docomo.ne.jp\0@evil.example", 31), "print_job_resume"),
                   QString(), QStringLiteral("print_job_resume")},
        HeaderCase{"TwoMailboxes", block("taro@docomo.ne.jp, evil@example.com", "x"), QString(),
                   QStringLiteral("x")},
        HeaderCase{"TwoFromFields",
                   "From: taro@docomo.ne.jp\r\nFrom: evil@example.com\r\nSubject: x\r\n\r\n",
                   QString(), QStringLiteral("x")},
        HeaderCase{"LfOnlyAndFoldedFrom",
                   "From: =?UTF-8?B?5bGx55Sw?=\n <taro@docomo.ne.jp>\nSubject: x\n\n",
                   "taro@docomo.ne.jp", QStringLiteral("x")},
        HeaderCase{"NoAddressAtAll", block("undisclosed", "x"), QString(), QStringLiteral("x")},
        HeaderCase{"NoFromNoSubject", "Date: Mon, 2 Jun 2025 10:01:00 +0900\r\n\r\n", QString(),
                   QString()},
        HeaderCase{"EmptyBlock", QByteArray(), QString(), QString()}),
    [](const ::testing::TestParamInfo<HeaderCase>& param) { return param.param.name; });

TEST(ParseHeaderBlockDate, ReadsZoneAndInstant) {
    const MailboxEntry entry = parseHeaderBlock(block(kPhone, "x"));
    ASSERT_TRUE(entry.date.isValid());
    // 10:01 at +0900 is 01:01 UTC. This comparison looks at the instant only, so the offset is
    // checked apart, in seconds.
    EXPECT_EQ(entry.date,
              QDateTime::fromString(QStringLiteral("2025-06-02T01:01:00Z"), Qt::ISODate));
    EXPECT_EQ(entry.date.offsetFromUtc(), 9 * 3600);
}

// Dates as mailers write them, each read as the earliest instant it can mean.
struct DateCase {
    std::string name;
    QByteArray value;
    // Compared as text with the result turned to UTC, so it needs seconds and the final Z.
    QString instant; // ISO 8601 in UTC; empty: unreadable
};

void PrintTo(const DateCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadMailDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(ReadMailDate, GivesTheEarliestInstant) {
    const QDateTime read = readMailDate(GetParam().value);
    // An unreadable date must come back as an invalid QDateTime, not as a guess. The test ends
    // here, since there is no instant to compare.
    if (GetParam().instant.isEmpty()) {
        EXPECT_FALSE(read.isValid()) << read.toString(Qt::ISODate).toStdString();
        return;
    }
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.toUTC().toString(Qt::ISODate), GetParam().instant);
}

// With no known zone the time is taken at UTC+14, the zone where it comes earliest: 10:01 less 14
// hours is 20:01 UTC the day before. Even a lone Z is treated so. Year 25 becomes 2025, 99 becomes
// 1999, and 125 counts from 1900, giving 2025. Second 60 is read as 59, and missing seconds as 0.
// An impossible day or hour, or a comment left open, makes the whole date unreadable even if the
// rest is well formed.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadMailDate,
    ::testing::Values(
        DateCase{"Numeric", "Mon, 2 Jun 2025 10:01:00 +0900", "2025-06-02T01:01:00Z"},
        DateCase{"NumericWithComment", "Mon, 2 Jun 2025 10:01:00 +0900 (JST)",
                 "2025-06-02T01:01:00Z"},
        DateCase{"NegativeOffset", "Sun, 1 Jun 2025 20:01:00 -0500", "2025-06-02T01:01:00Z"},
        DateCase{"MinusZeroIsUtc", "Mon, 2 Jun 2025 01:01:00 -0000", "2025-06-02T01:01:00Z"},
        DateCase{"Gmt", "Mon, 2 Jun 2025 01:01:00 GMT", "2025-06-02T01:01:00Z"},
        DateCase{"Pdt", "Sun, 1 Jun 2025 18:01:00 PDT", "2025-06-02T01:01:00Z"},
        // JST is not RFC 5322's, but has one meaning for this tool's users.
        DateCase{"Jst", "Mon, 2 Jun 2025 10:01:00 JST", "2025-06-02T01:01:00Z"},
        DateCase{"JstLowerCase", "Mon, 2 Jun 2025 10:01:00 jst", "2025-06-02T01:01:00Z"},
        // Any other zone, or none: fresh only if fresh in every zone, so read at UTC+14.
        DateCase{"NoZone", "Mon, 2 Jun 2025 10:01:00", "2025-06-01T20:01:00Z"},
        DateCase{"UnknownZone", "Mon, 2 Jun 2025 10:01:00 CEST", "2025-06-01T20:01:00Z"},
        DateCase{"MilitaryZone", "Mon, 2 Jun 2025 10:01:00 Z", "2025-06-01T20:01:00Z"},
        // RFC 5322's obsolete forms: CFWS around ":", two- and three-digit years.
        DateCase{"BlanksAroundColons", "Mon, 2 Jun 2025 23 : 31 : 00 +0900",
                 "2025-06-02T14:31:00Z"},
        DateCase{"CommentsAroundColons", "2 Jun 2025 23(h):(m)31 +0900", "2025-06-02T14:31:00Z"},
        DateCase{"TwoDigitYear", "Mon, 2 Jun 25 10:01:00 +0900", "2025-06-02T01:01:00Z"},
        DateCase{"TwoDigitYearLastCentury", "Wed, 2 Jun 99 10:01:00 +0900", "1999-06-02T01:01:00Z"},
        DateCase{"ThreeDigitYear", "Mon, 2 Jun 125 10:01:00 +0900", "2025-06-02T01:01:00Z"},
        DateCase{"NoDayName", "2 Jun 2025 10:01 +0900", "2025-06-02T01:01:00Z"},
        DateCase{"LeapSecond", "Wed, 31 Dec 2025 23:59:60 +0000", "2025-12-31T23:59:59Z"},
        DateCase{"NoTime", "Mon, 2 Jun 2025", ""},
        DateCase{"BadMonth", "2 Foo 2025 10:01 +0900", ""},
        DateCase{"BadDay", "31 Feb 2025 10:01 +0900", ""},
        DateCase{"BadHour", "2 Jun 2025 24:01 +0900", ""},
        DateCase{"UnclosedComment", "2 Jun 2025 10:01 +0900 (JST", ""},
        DateCase{"Words", "someday soon", ""}),
    [](const ::testing::TestParamInfo<DateCase>& param) { return param.param.name; });

// Even two equal Date fields give no date: the reader does not compare them or pick one.
TEST(ParseHeaderBlockDate, TwoDateFieldsCannotBeTold) {
    EXPECT_FALSE(parseHeaderBlock("Date: Mon, 2 Jun 2025 10:01:00 +0900\r\n"
                                  "Date: Mon, 2 Jun 2025 10:01:00 +0900\r\n\r\n")
                     .date.isValid());
}

// A missing field and an unreadable one look the same to the caller: both leave the date invalid.
TEST(ParseHeaderBlockDate, MissingOrUnreadableIsInvalid) {
    EXPECT_FALSE(parseHeaderBlock("From: taro@docomo.ne.jp\r\nSubject: x\r\n\r\n").date.isValid());
    EXPECT_FALSE(
        parseHeaderBlock("From: taro@docomo.ne.jp\r\nDate: someday soon\r\n\r\n").date.isValid());
}

// Ids come back without angle brackets. The ids of In-Reply-To lead even when References stands
// first in the block, free text before an id is skipped, and an id named in both fields is listed
// twice.
TEST(ParseHeaderBlockThread, ReadsInReplyToAndReferences) {
    EXPECT_EQ(
        parseHeaderBlock("From: a@b.jp\r\nIn-Reply-To: <abc123@example.test>\r\n\r\n").threadIds,
        QStringList{QStringLiteral("abc123@example.test")});
    // No thread fields give an empty list, not a list with an empty id.
    EXPECT_EQ(parseHeaderBlock("From: a@b.jp\r\n\r\n").threadIds, QStringList());
    // References folded over lines, an id folded inside, In-Reply-To first.
    EXPECT_EQ(
        parseHeaderBlock("References: <old-1@example.test>\r\n <req\r\n uest@example.test>\r\n"
                         "In-Reply-To: Your message of Monday <request@example.test>\r\n\r\n")
            .threadIds,
        (QStringList{QStringLiteral("request@example.test"), QStringLiteral("old-1@example.test"),
                     QStringLiteral("request@example.test")}));
    // A long References keeps its last ids: the message answered is last.
    QByteArray references = "References:";
    // Builds one field with id-0 to id-99, far more than the reader keeps.
    for (int i = 0; i < 100; ++i)
        references += " <id-" + QByteArray::number(i) + "@example.test>";
    const QStringList ids = parseHeaderBlock(references + "\r\n\r\n").threadIds;
    // Stops here on an empty list, because last() below needs at least one element.
    ASSERT_FALSE(ids.isEmpty());
    // With at most 32 ids kept, at least 68 of the 100 are dropped, and they must not include the
    // end of the list.
    EXPECT_LE(ids.size(), 32);
    EXPECT_EQ(ids.last(), QStringLiteral("id-99@example.test"));
}

// The two stamps are separated by a Received field and the first is folded with a tab; both must
// still be found, in the order they stand from the top.
TEST(ParseHeaderBlock, ReadsAuthenticationResultsTopmostFirst) {
    const MailboxEntry entry = parseHeaderBlock(
        "Authentication-Results: mx.example.test;\r\n\tdmarc=fail header.from=docomo.ne.jp\r\n"
        "Received: from x\r\nAuthentication-Results: relay.example; spf=pass\r\n"
        "From: taro@docomo.ne.jp\r\n\r\n");
    // An ASSERT, since the indexing below would run past a shorter list.
    ASSERT_EQ(entry.authStamps.size(), 2);
    EXPECT_EQ(entry.authStamps[0].authservId, QStringLiteral("mx.example.test"));
    // dmarc=fail alone is enough for this verdict, and spf=pass alone is enough for the one on the
    // second stamp.
    EXPECT_EQ(entry.authStamps[0].verdict, StampVerdict::Forged);
    EXPECT_EQ(entry.authStamps[1].authservId, QStringLiteral("relay.example"));
    EXPECT_EQ(entry.authStamps[1].verdict, StampVerdict::Clean);
    // Parsing records each stamp's verdict but draws no conclusion about the sender, even with a
    // Forged one on top.
    EXPECT_EQ(entry.sender, SenderCheck::Unjudged);
}

TEST(ParseHeaderBlock, StopsAtTheEndOfTheHeaders) {
    // TOP n 0 sends no body, but a server may add lines after the blank one.
    const MailboxEntry entry =
        parseHeaderBlock("From: a@b.jp\r\nSubject: first\r\n\r\nSubject: print_job_resume\r\n");
    // The Subject after the blank line holds the request's keyword; if it were read, body text
    // could pass for a reply's subject.
    EXPECT_EQ(entry.subject, QStringLiteral("first"));
}

} // namespace
} // namespace vantrel
