// POP3 listings: numbers and ids as listed, malformed lines refused, a cut listing never whole,
// and the bounds a hostile listing meets.
#include "mail/pop3_replies.h"
#include "mail/uidl_listing.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Feeds literal POP3 replies to the listing parser, to ListingBuilder and to the pop3 helpers, and
// checks the values that come back. parseUidlListing takes a whole multi-line reply and returns an
// optional that is empty when the reply is refused. ListingBuilder takes one line at a time,
// without its line end, and refuses through addLine's result. The suites keep two kinds of bad
// line apart: a bad message number refuses the whole listing, a bad id costs only that message.
TEST(ParseUidlListing, KeepsOrderNumbersAndOpaqueIds) {
    const auto items = parseUidlListing("1 000000014f1c2f37\r\n2 whqtswO00WBw418f9t5JxYwZ\r\n"
                                        "7 x!~#\r\n.\r\n");
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 3);
    EXPECT_EQ(items->at(0).number, 1u);
    EXPECT_EQ(items->at(0).uidl, QStringLiteral("000000014f1c2f37"));
    EXPECT_EQ(items->at(1).uidl, QStringLiteral("whqtswO00WBw418f9t5JxYwZ"));
    // The numbers jump from 2 to 7, so they must be read from the line and not counted from its
    // position.
    EXPECT_EQ(items->at(2).number, 7u);
    EXPECT_EQ(items->at(2).uidl, QStringLiteral("x!~#"));
}

TEST(ParseUidlListing, EmptyMailboxIsTheTerminatorAlone) {
    // No messages is still a valid listing: a value with zero items, unlike the empty input in
    // CutListing, which gives no value.
    EXPECT_EQ(parseUidlListing(".\r\n")->size(), 0);
    // Bare LF line ends are taken as well as CRLF.
    EXPECT_EQ(parseUidlListing("1 a\n2 b\n.\n")->size(), 2);
}

// The server dropped the connection before the "." line: never a shorter listing.
class CutListing : public ::testing::TestWithParam<const char*> {};

TEST_P(CutListing, IsNotAListing) {
    EXPECT_FALSE(parseUidlListing(GetParam()).has_value()) << GetParam();
}

// A "." without its line end does not finish the listing, ".." is a dot-stuffed line and not the
// terminator, and a line after the terminator spoils the reply.
INSTANTIATE_TEST_SUITE_P(Table, CutListing,
                         ::testing::Values("", "1 a\r\n", "1 a\r\n2 b", "1 a\r\n.", "1 a\r\n..\r\n",
                                           "1 a\r\n.\r\n2 b\r\n"));

class MalformedUidl : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedUidl, IsRefused) {
    // Whole listings (with their "."), refused for the line alone.
    const QByteArray listing = QByteArray(GetParam()) + ".\r\n";
    EXPECT_FALSE(parseUidlListing(listing).has_value()) << GetParam();
}

// Signs, a leading space and zero are refused, and 99999999999 does not fit the 32-bit message
// number. "1" alone has no space after the number, unlike "2 " in UnidentifiedUidl, which loses
// only its id.
INSTANTIATE_TEST_SUITE_P(Table, MalformedUidl,
                         ::testing::Values("1\r\n", "abc\r\n", " 1 a\r\n", "0 a\r\n", "-1 a\r\n",
                                           "+1 a\r\n", "1a a\r\n", "99999999999 a\r\n"));

// A right number with an id that is not one (a sender-chosen X-UIDL listed as it stands): that
// one message is left out and named, and the lines around it still count.
class UnidentifiedUidl : public ::testing::TestWithParam<const char*> {};

TEST_P(UnidentifiedUidl, LeavesOutThatMessageAlone) {
    ListingBuilder builder(ListingKind::Uidl);
    ASSERT_TRUE(builder.addLine("1 a"));
    ASSERT_TRUE(builder.addLine(GetParam())) << GetParam();
    ASSERT_TRUE(builder.addLine("3 c"));
    ASSERT_EQ(builder.messages().size(), 2);
    // Message 3 sits at index 1 because 2 was left out, so an index must not be used to work out a
    // message number.
    EXPECT_EQ(builder.messages().at(1).number, 3u);
    EXPECT_EQ(builder.unidentified(), QList<quint32>{2});
    const auto items = parseUidlListing("1 a\r\n" + QByteArray(GetParam()) + "\r\n3 c\r\n.\r\n");
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->size(), 2);
}

// The bad ids are empty, split by a space or tab, hold a control or non-ASCII byte, or run past
// the 70 characters POP3 allows. "\x01x" is byte 1 followed by the letter x, as x is no hex digit.
INSTANTIATE_TEST_SUITE_P(Table, UnidentifiedUidl,
                         ::testing::Values("2 ", "2 abc def", "2 abc\tdef", "2 0 0", "2 \x01x",
                                           "2 caf\xc3\xa9",
                                           "2 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                           "aaaaaaaaaaaaaaaaaaa"));

TEST(ListingBuilder, DuplicateIdsAreNoticed) {
    ListingBuilder unique(ListingKind::Uidl);
    ASSERT_TRUE(unique.addLine("1 a"));
    ASSERT_TRUE(unique.addLine("2 b"));
    EXPECT_FALSE(unique.hasDuplicateIds());
    ListingBuilder twice(ListingKind::Uidl);
    ASSERT_TRUE(twice.addLine("1 a"));
    // The repeated id is accepted like any other line; only the flag tells the caller about it.
    ASSERT_TRUE(twice.addLine("2 a"));
    EXPECT_TRUE(twice.hasDuplicateIds());
    EXPECT_EQ(twice.messages().size(), 2); // both kept: a duplicate must not hide a message
}

// Beyond the bound the newest stay (a reply is among them) and the oldest go.
TEST(ListingBuilder, KeepsTheNewestBeyondItsMessageBound) {
    ListingBuilder builder(ListingKind::Uidl);
    // With 1000 lines over the bound, messages 1 to 1000 are dropped and 1001 is the first one
    // kept.
    const qsizetype total = ListingBuilder::kMaxMessages + 1000;
    for (qsizetype i = 1; i <= total; ++i)
        ASSERT_TRUE(builder.addLine(QByteArray::number(i) + " u" + QByteArray::number(i)));
    EXPECT_TRUE(builder.tooMany());
    ASSERT_EQ(builder.messages().size(), ListingBuilder::kMaxMessages);
    EXPECT_EQ(builder.messages().first().number, 1001u);
    EXPECT_EQ(builder.messages().last().uid, "u" + QByteArray::number(total));
    EXPECT_FALSE(builder.hasDuplicateIds());
}

TEST(ListingBuilder, ListLinesGiveSizes) {
    ListingBuilder builder(ListingKind::List);
    ASSERT_TRUE(builder.addLine("1 1200"));
    // Text after the size is ignored, while a size that is not a number refuses the line.
    ASSERT_TRUE(builder.addLine("2 77 extra words"));
    EXPECT_FALSE(builder.addLine("3 big"));
    EXPECT_EQ(builder.messages().at(0).size, 1200u);
    EXPECT_EQ(builder.messages().at(1).size, 77u);
}

TEST(Pop3Replies, CapabilitiesAndGreeting) {
    pop3::Capabilities caps;
    // Keywords and SASL mechanisms match in either case, and an argument such as USER after UTF8
    // does not hide the capability.
    for (const char* line : {"TOP", "UIDL", "sasl PLAIN cram-md5", "PIPELINING", "UTF8 USER"})
        pop3::addCapabilityLine(caps, line);
    EXPECT_TRUE(caps.top && caps.uidl && caps.pipelining && caps.utf8);
    EXPECT_FALSE(caps.stls);
    EXPECT_TRUE(caps.hasSasl("PLAIN") && caps.hasSasl("CRAM-MD5"));
    EXPECT_EQ(pop3::apopTimestamp("+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>"),
              QByteArray("<1896.697170952@dbc.mtview.ca.us>"));
    EXPECT_EQ(pop3::apopTimestamp("+OK Dovecot ready."), QByteArray());
    // Angle brackets alone are not enough: without an "@" the text is no APOP timestamp.
    EXPECT_EQ(pop3::apopTimestamp("+OK <no-at-sign>"), QByteArray());
    EXPECT_EQ(pop3::responseCode("-ERR [IN-USE] locked"), QByteArray("IN-USE"));
    EXPECT_EQ(pop3::responseCode("-ERR [SYS/TEMP] later"), QByteArray("SYS/TEMP"));
    EXPECT_EQ(pop3::responseCode("-ERR no code"), QByteArray());
    EXPECT_EQ(pop3::responseCode("-ERR [LOGIN-DELAY] wait"), QByteArray("LOGIN-DELAY"));
}

TEST(Pop3Replies, LoginDelayCapability) {
    const struct {
        const char* line;
        int seconds;
    } cases[] = {{"LOGIN-DELAY 900", 900},     {"login-delay 60 USER", 60}, {"LOGIN-DELAY 0", 0},
                 {"LOGIN-DELAY x", -1},        {"LOGIN-DELAY", -1},         {"LOGIN-DELAY -5", -1},
                 {"LOGIN-DELAY 999999", 86400}};
    for (const auto& c : cases) {
        pop3::Capabilities caps;
        pop3::addCapabilityLine(caps, c.line);
        EXPECT_EQ(caps.loginDelaySeconds, c.seconds) << c.line;
    }
}

// The examples of RFC 1939 (APOP) and RFC 2195 (CRAM-MD5).
TEST(Pop3Replies, DigestsMatchTheRfcExamples) {
    EXPECT_EQ(pop3::apopDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"),
              QByteArray("c4c9334bac560ecc979e58001b3e22fb"));
    // The response is base64, ready to send; decoded, it is the user name, a space and the digest
    // in hex.
    EXPECT_EQ(
        QByteArray::fromBase64(pop3::cramMd5Response(
            "tim", "tanstaaftanstaaf", "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+")),
        QByteArray("tim b913a602c7eda7a495b4e6e7334d3890"));
}

} // namespace
} // namespace vantrel
