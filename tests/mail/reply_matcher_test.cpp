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

TEST(ContainsResumeKeyword, IsExactAndCaseSensitive) {
    EXPECT_TRUE(containsResumeKeyword(QStringLiteral("print_job_resume")));
    EXPECT_TRUE(containsResumeKeyword(QStringLiteral("xxprint_job_resumexx")));
    EXPECT_FALSE(containsResumeKeyword(QStringLiteral("print_job_Resume")));
    EXPECT_FALSE(containsResumeKeyword(QStringLiteral("ｐｒｉｎｔ_job_resume")));
    EXPECT_FALSE(containsResumeKeyword(QString()));
}

} // namespace
} // namespace vantrel
