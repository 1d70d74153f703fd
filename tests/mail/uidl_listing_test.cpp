// UIDL answers: numbers and ids as listed, malformed lines refused.
#include "mail/uidl_listing.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ParseUidlListing, KeepsOrderNumbersAndOpaqueIds) {
    const auto items = parseUidlListing("1 000000014f1c2f37\r\n2 whqtswO00WBw418f9t5JxYwZ\r\n"
                                        "7 x!~#\r\n");
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 3);
    EXPECT_EQ(items->at(0).number, 1u);
    EXPECT_EQ(items->at(0).uidl, QStringLiteral("000000014f1c2f37"));
    EXPECT_EQ(items->at(1).uidl, QStringLiteral("whqtswO00WBw418f9t5JxYwZ"));
    EXPECT_EQ(items->at(2).number, 7u);
    EXPECT_EQ(items->at(2).uidl, QStringLiteral("x!~#"));
}

TEST(ParseUidlListing, EmptyMailboxAndTerminatorAreEmpty) {
    EXPECT_EQ(parseUidlListing(QByteArray())->size(), 0);
    EXPECT_EQ(parseUidlListing(".\r\n")->size(), 0);
    EXPECT_EQ(parseUidlListing("1 a\n2 b\n.\n")->size(), 2);
}

class MalformedUidl : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedUidl, IsRefused) {
    EXPECT_FALSE(parseUidlListing(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedUidl,
                         ::testing::Values("1\r\n", "abc\r\n", " 1 a\r\n", "0 a\r\n", "-1 a\r\n",
                                           "+1 a\r\n", "1 0 0\r\n", "1a a\r\n", "99999999999 a\r\n",
                                           "1 \r\n", "2 \x01x\r\n", "3 caf\xc3\xa9\r\n"));

} // namespace
} // namespace vantrel
