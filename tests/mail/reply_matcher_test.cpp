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
        // Baseline known: the Date rule holds all the same, as a server that renumbers its ids
        // or an old reply delivered again makes an old message look new.
        Case{"BaselineKnownStaleDate",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), kRequestTime.addDays(-365))},
             criteria(true),
             -1},
        Case{"BaselineKnownInvalidDate",
             {entry(kMobile, QStringLiteral("Re: print_job_resume"), QDateTime())},
             criteria(true),
             -1},
        Case{"BaselineKnownFreshDate", {reply()}, criteria(true), 0},
        Case{"NoRequestTime", {reply()}, ReplyCriteria(kMobile, true, QDateTime()), -1}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// The account's own server recorded the sender as forged: the reply does not count.
const QString kAccount = QStringLiteral("pc@example.test");
const QString kPop = QStringLiteral("pop.mail.example.test");

MailboxEntry stamped(std::initializer_list<QByteArray> results, const QString& from = kMobile) {
    MailboxEntry e = entry(from, QStringLiteral("Re: print_job_resume"));
    for (const QByteArray& value : results)
        e.authStamps.append(readAuthStamp(value, QStringLiteral("docomo.ne.jp")));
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
        // The whole block of own headers at the top counts, one header per check; what lies
        // below the first foreign header after them does not.
        ForgedCase{"OwnBlockFailBelowAPass",
                   stamped({"mx.evil.example; dmarc=pass", "example.test; spf=pass",
                            "example.test; dmarc=fail"}),
                   withServer(), false},
        ForgedCase{"OwnHeaderBelowTheBlockDecidesNothing",
                   stamped({"example.test; dmarc=pass", "relay.other.example; spf=pass",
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
        ForgedCase{"ForeignUnreadableHeaderChangesNothing", stamped({"elsewhere.example; dmarc"}),
                   withServer(), true},
        ForgedCase{"NoServerKnownChangesNothing", stamped({"example.test; dmarc=fail"}),
                   criteria(true), true}),
    [](const ::testing::TestParamInfo<ForgedCase>& param) { return param.param.name; });

TEST(ForgedReplies, ListsOnlyRefusedReplies) {
    const QList<MailboxEntry> entries{stamped({"example.test; dmarc=fail"}, kOther),
                                      stamped({"example.test; dmarc=fail"}), stamped({}),
                                      stamped({"example.test; spf=fail"})};
    EXPECT_EQ(forgedReplies(entries, withServer()), (QList<qsizetype>{1, 3}));
    EXPECT_EQ(findReply(entries, withServer()), 2);
}

// One Authentication-Results header of the account's own server with parts the sender chose.
// Each result is read on its own; what cannot be read is "cannot tell", never "not forged".
struct VerdictCase {
    std::string name;
    QByteArray header;
    SenderCheck expected;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

class OwnServerVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(OwnServerVerdict, IsReadPartByPart) {
    const OwnStamp own = ownAuthStamp(kAccount, kPop);
    const AuthStamp stamp = readAuthStamp(GetParam().header, QStringLiteral("docomo.ne.jp"));
    EXPECT_EQ(judgeSender({stamp}, own), GetParam().expected);
    // And the reply decision follows it.
    MailboxEntry e = entry(kMobile, QStringLiteral("Re: print_job_resume"));
    e.authStamps = {stamp};
    const ReplyJudgement judgement = judgeReplies({e}, withServer());
    const bool taken = GetParam().expected == SenderCheck::Clean;
    EXPECT_EQ(judgement.reply, taken ? 0 : -1);
    EXPECT_EQ(judgement.forged.size(), GetParam().expected == SenderCheck::Forged ? 1 : 0);
    EXPECT_EQ(judgement.cannotTell, GetParam().expected == SenderCheck::CannotTell ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnServerVerdict,
    ::testing::Values(
        VerdictCase{"QuotedLocalPartInMailfrom",
                    "example.test; spf=fail smtp.mailfrom=\"taro..x\"@docomo.ne.jp; dkim=none",
                    SenderCheck::Forged},
        VerdictCase{"OpenParenthesisInHelo",
                    "example.test; spf=none smtp.helo=evil(; dmarc=fail header.from=docomo.ne.jp",
                    SenderCheck::Forged},
        VerdictCase{"ParenthesesAcrossResults",
                    "example.test; spf=none smtp.helo=a(; dmarc=fail header.from=b); dkim=none",
                    SenderCheck::CannotTell},
        VerdictCase{"CfwsAroundADotInHeaderFrom",
                    "example.test; dmarc=fail header.from=docomo (x) . ne.jp", SenderCheck::Forged},
        VerdictCase{"ReasonWithASpace",
                    "example.test; dmarc=fail reason=not aligned header.from=docomo.ne.jp",
                    SenderCheck::Forged},
        VerdictCase{"UnknownMethodWithoutValue", "example.test; x-odd; dmarc=fail",
                    SenderCheck::Forged},
        VerdictCase{"UnknownMethodWithoutValueAndAPass", "example.test; x-odd; dmarc=pass",
                    SenderCheck::Clean},
        VerdictCase{"UnclosedQuoteInMailfrom",
                    "example.test; spf=fail smtp.mailfrom=\"taro@docomo.ne.jp",
                    SenderCheck::Forged},
        VerdictCase{"DmarcWithoutResult", "example.test; dmarc", SenderCheck::CannotTell},
        VerdictCase{"DmarcWithEmptyResult", "example.test; dmarc= ; spf=pass",
                    SenderCheck::CannotTell},
        VerdictCase{"FailureHiddenInAQuotedString",
                    "example.test; spf=pass smtp.mailfrom=\"a; dmarc=fail\"",
                    SenderCheck::CannotTell},
        VerdictCase{"DkimPassWithUnreadableDomainDoesNotRescue",
                    "example.test; spf=fail; dkim=pass header.d=docomo (x) . ne.jp",
                    SenderCheck::Forged},
        VerdictCase{"NulByte", QByteArray("example.test; dmarc=pass\0 dmarc=fail", 36),
                    SenderCheck::CannotTell},
        VerdictCase{"VersionAfterId", "example.test 1; dmarc=fail", SenderCheck::Forged},
        VerdictCase{"AllPass",
                    "example.test; spf=pass smtp.mailfrom=docomo.ne.jp; dkim=pass "
                    "header.d=docomo.ne.jp; dmarc=pass header.from=docomo.ne.jp",
                    SenderCheck::Clean}),
    [](const ::testing::TestParamInfo<VerdictCase>& param) { return param.param.name; });

// The big providers' own stamps: Gmail's mx.google.com, Microsoft's header without an id.
struct ProviderCase {
    std::string name;
    QString account;
    QString pop;
    QByteArray header;
    SenderCheck expected;
};

void PrintTo(const ProviderCase& c, std::ostream* out) {
    *out << c.name;
}

class ProviderStamp : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ProviderStamp, IsTheAccountsOwn) {
    MailboxEntry e = entry(kMobile, QStringLiteral("Re: print_job_resume"));
    e.authStamps = {readAuthStamp(GetParam().header, QStringLiteral("docomo.ne.jp"))};
    MailboxEntry judged = e;
    judgeEntry(judged,
               ReplyCriteria(kMobile, true, kRequestTime, GetParam().account, GetParam().pop));
    EXPECT_EQ(judged.sender, GetParam().expected);
    EXPECT_TRUE(judged.authStamps.isEmpty());
}

const QByteArray kMicrosoftFail =
    "spf=fail (sender IP is 203.0.113.9) smtp.mailfrom=docomo.ne.jp; dkim=none (message not "
    "signed) header.d=none;dmarc=fail action=none header.from=docomo.ne.jp;compauth=fail "
    "reason=000";
const QByteArray kGoogleFail =
    "mx.google.com; spf=fail (google.com: domain of taro@docomo.ne.jp does not designate "
    "203.0.113.9 as permitted sender) smtp.mailfrom=taro@docomo.ne.jp; dmarc=fail (p=NONE "
    "sp=NONE dis=NONE) header.from=docomo.ne.jp";

INSTANTIATE_TEST_SUITE_P(
    Table, ProviderStamp,
    ::testing::Values(
        ProviderCase{"GmailAccount", QStringLiteral("pc@gmail.com"),
                     QStringLiteral("pop.gmail.com"), kGoogleFail, SenderCheck::Forged},
        ProviderCase{"GoogleWorkspaceThroughPopGmail", QStringLiteral("pc@example.co.jp"),
                     QStringLiteral("pop.gmail.com"), kGoogleFail, SenderCheck::Forged},
        ProviderCase{"GoogleStampOnAnotherAccountIsForeign", QStringLiteral("pc@example.test"),
                     QStringLiteral("pop.example.test"), kGoogleFail, SenderCheck::NoOwnStamp},
        ProviderCase{"OutlookCom", QStringLiteral("pc@outlook.jp"),
                     QStringLiteral("outlook.office365.com"), kMicrosoftFail, SenderCheck::Forged},
        ProviderCase{"Hotmail", QStringLiteral("pc@hotmail.co.jp"), QString(), kMicrosoftFail,
                     SenderCheck::Forged},
        ProviderCase{"Microsoft365CustomDomain", QStringLiteral("pc@example.co.jp"),
                     QStringLiteral("pop3s://outlook.office365.com:995"), kMicrosoftFail,
                     SenderCheck::Forged},
        ProviderCase{"MicrosoftPass", QStringLiteral("pc@outlook.com"),
                     QStringLiteral("outlook.office365.com"),
                     "spf=pass (sender IP is 203.0.113.9) smtp.mailfrom=docomo.ne.jp; dkim=pass "
                     "(signature was verified) header.d=docomo.ne.jp;dmarc=pass action=none "
                     "header.from=docomo.ne.jp;compauth=pass reason=100",
                     SenderCheck::Clean},
        ProviderCase{"IdLessHeaderOnAnotherAccountIsForeign", QStringLiteral("pc@example.test"),
                     QStringLiteral("pop.example.test"), kMicrosoftFail, SenderCheck::NoOwnStamp}),
    [](const ::testing::TestParamInfo<ProviderCase>& param) { return param.param.name; });

// In-Reply-To and References: a reply that names what it answers must name this request; the
// tool's own request, come back, is never the reply.
TEST(ReplyThread, MustNameThisRequestWhenItNamesAny) {
    const QString request = QStringLiteral("vantrel-request.00@example.test");
    const ReplyCriteria c(kMobile, true, kRequestTime, kAccount, kPop, request);
    MailboxEntry none = reply();
    MailboxEntry ours = reply();
    ours.threadIds = {QStringLiteral("older@example.test"), request};
    MailboxEntry earlier = reply();
    earlier.threadIds = {QStringLiteral("vantrel-request.ff@example.test")};
    EXPECT_EQ(findReply({none}, c), 0);
    EXPECT_EQ(findReply({ours}, c), 0);
    EXPECT_EQ(findReply({earlier}, c), -1);
    EXPECT_EQ(judgeReplies({earlier}, c).elsewhere, 1);
    EXPECT_EQ(findReply({earlier, ours}, c), 1);
    // Ids but no request known: not this request's reply.
    EXPECT_EQ(findReply({ours}, ReplyCriteria(kMobile, true, kRequestTime)), -1);
    MailboxEntry echoed = reply();
    echoed.ownRequest = true;
    EXPECT_EQ(findReply({echoed}, c), -1);
    EXPECT_EQ(judgeReplies({echoed}, c).stale + judgeReplies({echoed}, c).elsewhere, 0);
}

TEST(ReplyNotices, SayWhyOnceAndOnlyWithoutAReply) {
    const ReplyCriteria c(kMobile, true, kRequestTime, kAccount, kPop);
    MailboxEntry old = reply();
    old.date = kRequestTime.addDays(-1);
    MailboxEntry unreadable = stamped({"example.test; dmarc=(x)"});
    const ReplyJudgement refused = judgeReplies({old, unreadable}, c);
    EXPECT_EQ(refused.reply, -1);
    EXPECT_EQ(refused.stale, 1);
    EXPECT_EQ(refused.cannotTell, 1);
    EXPECT_TRUE(refused.unknownStamp); // the old one carries no stamp
    EXPECT_EQ(replyNotices(refused), (MailNotices{mailNotice(NoticeKind::CannotTellReply),
                                                  mailNotice(NoticeKind::StaleReply),
                                                  mailNotice(NoticeKind::UnknownStamp)}));
    // A reply without any stamp of the own server is taken, and the user hears that a forged
    // one would look the same.
    const ReplyJudgement taken = judgeReplies({reply()}, c);
    EXPECT_EQ(taken.reply, 0);
    EXPECT_TRUE(taken.unknownStamp);
    EXPECT_EQ(replyNotices(taken), MailNotices{mailNotice(NoticeKind::UnknownStamp)});
    // Forged and answering other mail, no reply: both are said, nothing else.
    MailboxEntry forged = stamped({"example.test; dmarc=fail"});
    MailboxEntry elsewhere = stamped({"example.test; dmarc=pass"});
    elsewhere.threadIds = {QStringLiteral("earlier@pc.example.test")};
    const ReplyCriteria asked(kMobile, true, kRequestTime, kAccount, kPop,
                              QStringLiteral("this@pc.example.test"));
    EXPECT_EQ(replyNotices(judgeReplies({forged, elsewhere}, asked)),
              (MailNotices{mailNotice(NoticeKind::ForgedReply),
                           mailNotice(NoticeKind::OtherThreadReply)}));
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
