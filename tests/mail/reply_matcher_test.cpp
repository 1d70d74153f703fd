// Which listed message is the phone's reply: keyword, sender and freshness, as a table.
#include "mail/reply_matcher.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

const QString kMobile = QStringLiteral("taro..yamada.@docomo.ne.jp");
const QDateTime kRequestTime =
    QDateTime::fromString(QStringLiteral("2025-06-02T10:00:00+09:00"), Qt::ISODate);

MailboxEntry entry(const QString& from, const QString& subject,
                   const QDateTime& date = kRequestTime.addSecs(30)) {
    MailboxEntry e;
    e.uidl = QStringLiteral("uid-") + subject;
    e.fromAddress = from;
    e.subject = subject;
    e.date = date;
    return e;
}

MailboxEntry reply(const QString& subject = QStringLiteral("Re: print_job_resume")) {
    return entry(kMobile, subject);
}

ReplyCriteria criteria(bool baselineKnown, const QString& mobile = kMobile) {
    return {mobile, baselineKnown, kRequestTime};
}

struct Case {
    std::string name;
    QList<MailboxEntry> entries;
    ReplyCriteria criteria;
    qsizetype expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class FindReply : public ::testing::TestWithParam<Case> {};

TEST_P(FindReply, PicksTheFirstQualifyingEntry) {
    EXPECT_EQ(findReply(GetParam().entries, GetParam().criteria), GetParam().expected);
}

const QString kOther = QStringLiteral("someone@example.jp");

INSTANTIATE_TEST_SUITE_P(
    Table, FindReply,
    ::testing::Values(
        Case{"KeywordAlone", {reply(QStringLiteral("print_job_resume"))}, criteria(true), 0},
        Case{
            "KeywordAfterText", {reply(QStringLiteral("Re: print_job_resume"))}, criteria(true), 0},
        Case{"KeywordBeforeText",
             {reply(QStringLiteral("print_job_resume お願いします"))},
             criteria(true),
             0},
        Case{"KeywordInsideJapanese",
             {reply(QStringLiteral("返信：print_job_resume です"))},
             criteria(true),
             0},
        Case{"Capitals", {reply(QStringLiteral("Re: PRINT_JOB_RESUME"))}, criteria(true), -1},
        Case{"OneCapital", {reply(QStringLiteral("Re: Print_job_resume"))}, criteria(true), -1},
        Case{"FullWidth",
             {reply(QStringLiteral("Re: ｐｒｉｎｔ＿ｊｏｂ＿ｒｅｓｕｍｅ"))},
             criteria(true),
             -1},
        Case{"Truncated", {reply(QStringLiteral("Re: print_job_resum"))}, criteria(true), -1},
        Case{"Spaces", {reply(QStringLiteral("Re: print job resume"))}, criteria(true), -1},
        Case{"EmptyList", {}, criteria(true), -1},
        Case{"TwoHitsGiveTheFirst",
             {entry(kOther, QStringLiteral("hello")), reply(),
              reply(QStringLiteral("print_job_resume"))},
             criteria(true),
             1},
        Case{"OtherSender",
             {entry(kOther, QStringLiteral("Re: print_job_resume"))},
             criteria(true),
             -1},
        Case{"OtherSenderFirstThenPhone",
             {entry(kOther, QStringLiteral("Re: print_job_resume")), reply()},
             criteria(true),
             1},
        Case{"SenderCaseDiffers",
             {entry(QStringLiteral("Taro..Yamada.@DoCoMo.NE.JP"),
                    QStringLiteral("Re: print_job_resume"))},
             criteria(true),
             0},
        Case{"MobileBoxHasBlanks",
             {reply()},
             criteria(true, QStringLiteral("  ") + kMobile + u' '),
             0},
        Case{"SenderContainsMobile",
             {entry(QStringLiteral("xtaro..yamada.@docomo.ne.jp"),
                    QStringLiteral("print_job_resume")),
              entry(kMobile + QStringLiteral(".evil.example"), QStringLiteral("print_job_resume"))},
             criteria(true),
             -1},
        Case{"SenderIsPartOfMobile",
             {entry(QStringLiteral("yamada.@docomo.ne.jp"), QStringLiteral("print_job_resume"))},
             criteria(true),
             -1},
        // Not one well-formed mailbox equal to the phone's.
        Case{"SecondDomainAfterMobile",
             {entry(kMobile + QStringLiteral("@evil.example"), QStringLiteral("print_job_resume"))},
             criteria(true),
             -1},
        Case{"NulBeforeSecondDomain",
             {entry(kMobile + QChar(0) + QStringLiteral("@evil.example"),
                    QStringLiteral("print_job_resume"))},
             criteria(true),
             -1},
        Case{"KelvinSignLookAlike",
             {entry(QStringLiteral("\u212Aen@example.jp"), QStringLiteral("print_job_resume"))},
             criteria(true, QStringLiteral("ken@example.jp")),
             -1},
        Case{"LongSLookAlike",
             {entry(QStringLiteral("\u017Fato@example.jp"), QStringLiteral("print_job_resume"))},
             criteria(true, QStringLiteral("sato@example.jp")),
             -1},
        Case{"EmptyMobileMatchesNothing",
             {entry(QString(), QStringLiteral("print_job_resume"))},
             criteria(true, QString()),
             -1},
        // Baseline unknown: the Date decides.
        Case{"StaleDateWithoutBaseline",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), kRequestTime.addSecs(-180))},
             criteria(false),
             -1},
        Case{"JustInsideTheSlack",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), kRequestTime.addSecs(-120))},
             criteria(false),
             0},
        Case{"JustOutsideTheSlack",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), kRequestTime.addSecs(-121))},
             criteria(false),
             -1},
        Case{"OtherZoneSameInstant",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"),
                    kRequestTime.toOffsetFromUtc(-5 * 3600).addSecs(10))},
             criteria(false),
             0},
        Case{"InvalidDateWithoutBaseline",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), QDateTime())},
             criteria(false),
             -1},
        Case{"StaleThenFreshWithoutBaseline",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), kRequestTime.addDays(-1)),
              reply()},
             criteria(false),
             1},
        // Baseline known: every listed entry arrived after it, whatever its Date says.
        Case{"BaselineKnownIgnoresStaleDate",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), kRequestTime.addDays(-30))},
             criteria(true),
             0},
        Case{"BaselineKnownIgnoresInvalidDate",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), QDateTime())},
             criteria(true),
             0}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// The account's own server recorded the sender as forged: the reply does not count.
const QString kAccount = QStringLiteral("pc@example.test");
const QString kPop = QStringLiteral("pop.mail.example.test");

MailboxEntry stamped(std::initializer_list<QByteArray> results, const QString& from = kMobile) {
    MailboxEntry e = entry(from, QStringLiteral("Re: print_job_resume"));
    e.authenticationResults = QList<QByteArray>(results);
    return e;
}

ReplyCriteria withServer(const QString& mobile = kMobile) {
    return {mobile, true, kRequestTime, kAccount, kPop};
}

struct ForgedCase {
    std::string name;
    MailboxEntry entry;
    ReplyCriteria criteria;
    bool counts;
};

void PrintTo(const ForgedCase& c, std::ostream* out) {
    *out << c.name;
}

class ForgedSender : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(ForgedSender, CountsUnlessTheOwnServerSaysForged) {
    const QList<MailboxEntry> entries{GetParam().entry};
    EXPECT_EQ(findReply(entries, GetParam().criteria), GetParam().counts ? 0 : -1);
    EXPECT_EQ(forgedReplies(entries, GetParam().criteria),
              GetParam().counts ? QList<qsizetype>{} : QList<qsizetype>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForgedSender,
    ::testing::Values(
        ForgedCase{"NoHeader", stamped({}), withServer(), true},
        ForgedCase{"DmarcFail",
                   stamped({"example.test; dmarc=fail (p=reject) header.from=docomo.ne.jp"}),
                   withServer(), false},
        ForgedCase{"DmarcFailFolded",
                   stamped({"example.test;\r\n\tspf=none smtp.mailfrom=x;\r\n\tdmarc=fail"}),
                   withServer(), false},
        ForgedCase{"DmarcPass", stamped({"example.test; dmarc=pass header.from=docomo.ne.jp"}),
                   withServer(), true},
        ForgedCase{"SpfFailNoDkim",
                   stamped({"mx.example.test; spf=fail smtp.mailfrom=docomo.ne.jp"}), withServer(),
                   false},
        ForgedCase{"SpfFailWithAlignedDkimPass",
                   stamped({"mx.example.test; spf=fail smtp.mailfrom=SRS0=ab=cd@fwd.example;"
                            " dkim=pass header.d=docomo.ne.jp header.s=s1"}),
                   withServer(), true},
        ForgedCase{"SpfFailWithDkimPassByHeaderI",
                   stamped({"mx.example.test; spf=fail; dkim=pass header.i=@docomo.ne.jp"}),
                   withServer(), true},
        ForgedCase{"SpfFailWithDkimPassForAnotherDomain",
                   stamped({"mx.example.test; spf=fail; dkim=pass header.d=evil.example"}),
                   withServer(), false},
        ForgedCase{"SpfSoftfailChangesNothing", stamped({"mx.example.test; spf=softfail"}),
                   withServer(), true},
        // Authentication-Results from elsewhere are ignored, whatever they say.
        ForgedCase{"ForeignServerFail", stamped({"mx.evil.example; dmarc=fail"}), withServer(),
                   true},
        ForgedCase{"LookAlikeAuthservId", stamped({"example.test.evil.example; dmarc=fail"}),
                   withServer(), true},
        // The topmost of our own decides: a forged "fail" lower down does not.
        ForgedCase{"TopmostOwnPassWins",
                   stamped({"mx.evil.example; dmarc=fail", "example.test; dmarc=pass",
                            "example.test; dmarc=fail"}),
                   withServer(), true},
        ForgedCase{"TopmostOwnFailWins",
                   stamped({"example.test; dmarc=fail", "example.test; dmarc=pass"}), withServer(),
                   false},
        ForgedCase{"PopHostRegistrablePart", stamped({"mx2.example.test; dmarc=fail"}),
                   ReplyCriteria(kMobile, true, kRequestTime, QStringLiteral("pc@other.test"),
                                 QStringLiteral("pop3s://pop.example.test:995")),
                   false},
        ForgedCase{
            "PopHostUnderRegistrySecondLevel", stamped({"mx.isp.ne.jp; dmarc=fail"}),
            ReplyCriteria(kMobile, true, kRequestTime, QString(), QStringLiteral("pop.isp.ne.jp")),
            false},
        ForgedCase{
            "RegistrySecondLevelItselfIsNotOurs", stamped({"ne.jp; dmarc=fail"}),
            ReplyCriteria(kMobile, true, kRequestTime, QString(), QStringLiteral("pop.isp.ne.jp")),
            true},
        ForgedCase{
            "PopHostAddressLiteral", stamped({"127.0.0.1; dmarc=fail"}),
            ReplyCriteria(kMobile, true, kRequestTime, QString(), QStringLiteral("127.0.0.1:995")),
            false},
        ForgedCase{
            "NoParentOfAnAddressLiteral", stamped({"0.0.1; dmarc=fail"}),
            ReplyCriteria(kMobile, true, kRequestTime, QString(), QStringLiteral("127.0.0.1:995")),
            true},
        ForgedCase{"UnreadableHeaderChangesNothing", stamped({"example.test; dmarc"}), withServer(),
                   true},
        ForgedCase{"NoServerKnownChangesNothing", stamped({"example.test; dmarc=fail"}),
                   criteria(true), true}),
    [](const ::testing::TestParamInfo<ForgedCase>& param) { return param.param.name; });

TEST(ForgedReplies, ListsOnlyRefusedReplies) {
    const QList<MailboxEntry> entries{stamped({"example.test; dmarc=fail"}, kOther),
                                      stamped({"example.test; dmarc=fail"}), stamped({}),
                                      stamped({"example.test; spf=fail"})};
    EXPECT_EQ(forgedReplies(entries, withServer()), (QList<qsizetype>{1, 3}));
    EXPECT_EQ(findReply(entries, withServer()), 2);
    EXPECT_FALSE(forgedReplyNotice().isEmpty());
}

TEST(ContainsResumeKeyword, IsExactAndCaseSensitive) {
    EXPECT_TRUE(containsResumeKeyword(QStringLiteral("print_job_resume")));
    EXPECT_TRUE(containsResumeKeyword(QStringLiteral("xxprint_job_resumexx")));
    EXPECT_FALSE(containsResumeKeyword(QStringLiteral("print_job_Resume")));
    EXPECT_FALSE(containsResumeKeyword(QStringLiteral("ｐｒｉｎｔ_job_resume")));
    EXPECT_FALSE(containsResumeKeyword(QString()));
}

} // namespace
} // namespace vantrel
