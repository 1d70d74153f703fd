// The POP3 side against tests/support/hostile_pop3.py: faults no real server shows on command
// (cut listings and replies, stalls, hostile listings, bad certificates, missing commands,
// refused login mechanisms). Each case checks bounded time, bounded memory where the input is
// large, a Japanese reason, no wrongful release, and the release where one must happen.
#include "hostile_pop3_server.h"
#include "mail/reply_matcher.h"
#include "mail/smtp_pop3_client.h"
#include "qt_printers.h"
#include "test_env.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <malloc.h>
#include <memory>

namespace vantrel {
namespace {

const QString kUser = QStringLiteral("pc@example.test");
const QString kPassword = QStringLiteral("pc-secret");
const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");

// The notices of `kind` among `notices`.
MailNotices ofKind(const MailNotices& notices, NoticeKind kind) {
    MailNotices found;
    for (const MailNotice& notice : notices)
        if (notice.kind == kind)
            found.append(notice);
    return found;
}

QString rfcDate(const QDateTime& when) {
    return when.toString(Qt::RFC2822Date);
}

QString filler(int n) {
    return QStringLiteral("From: filler@example.test\nSubject: filler %1\nDate: %2\n"
                          "Message-ID: <filler-%1@example.test>\n\nfiller\n")
        .arg(n)
        .arg(rfcDate(QDateTime::currentDateTime().addDays(-3)));
}

// The phone's reply, written now (fresh) or two days ago (an old reply still in the mailbox).
QString reply(bool fresh, int n = 1) {
    const QDateTime when =
        fresh ? QDateTime::currentDateTime() : QDateTime::currentDateTime().addDays(-2);
    return QStringLiteral("From: <%1>\nSubject: Re: print_job_resume\nDate: %2\n"
                          "Message-ID: <reply-%3@docomo.ne.jp>\n\nok\n")
        .arg(kPhone, rfcDate(when))
        .arg(n);
}

QJsonObject message(const QString& uid, const QString& data) {
    return QJsonObject{{"uid", uid}, {"data", data}};
}

// Peak resident memory of this process since the last reset, in KiB.
qint64 peakKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

class HostilePop3 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HostilePop3Server;
        QString error;
        if (!server_->start(&error))
            startError_ = new QString(error);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete startError_;
        startError_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(startError_, nullptr) << startError_->toStdString();
        TestEnv::trustOnly(server_->caFile);
    }

    static PopLogin pop3s() {
        return {QStringLiteral("pop3s://127.0.0.1:%1").arg(server_->tlsPort), kUser, kPassword};
    }
    static PopLogin plain(const QString& scheme = QStringLiteral("pop3://")) {
        return {scheme + QStringLiteral("127.0.0.1:%1").arg(server_->plainPort), kUser, kPassword};
    }
    // Where pop3s() reports its failures and notices.
    static QString place() { return QStringLiteral("127.0.0.1:%1").arg(server_->tlsPort); }
    static void set(QJsonObject config) { ASSERT_TRUE(server_->set(config)); }

    static ReplyCriteria criteria(const PauseMailbox& pause) {
        return {kPhone, pause.baselineKnown, QDateTime::currentDateTime().addSecs(-30)};
    }

    static inline HostilePop3Server* server_ = nullptr;
    static inline QString* startError_ = nullptr;
    SmtpPop3Client client_{SmtpPop3Options{5, 20}};
};

// --- cut listings and replies ------------------------------------------------------------

struct CutCase {
    const char* name;
    bool tls;
    bool closeNotify;
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class CutReplies : public HostilePop3, public ::testing::WithParamInterface<CutCase> {
protected:
    PopLogin where() const { return GetParam().tls ? pop3s() : plain(); }
    QJsonObject cut(const char* command) const {
        return QJsonObject{{"command", command},
                           {"after_lines", 1},
                           {"times", 1},
                           {"close_notify", GetParam().closeNotify}};
    }
    static QJsonObject plainCapa(QJsonObject config) {
        // Without STLS the pop3:// form stays unencrypted, as the user chose.
        config.insert("capa", QJsonArray{"TOP", "UIDL", "USER"});
        return config;
    }
};

TEST_P(CutReplies, CutBaselineIsNoBaselineAndAnOldReplyStaysOld) {
    set(plainCapa({{"messages", QJsonArray{message("u1", filler(1)), message("u2", reply(false)),
                                           message("u3", filler(3))}},
                   {"cut", cut("UIDL")}}));
    const BaselineResult baseline = client_.RcvBaseline(where());
    EXPECT_FALSE(baseline.ok());
    EXPECT_EQ(baseline.failure.step, FailureStep::ListMailbox) << baseline.failure;
    EXPECT_EQ(baseline.failure.kind, FailureKind::ConnectionCut) << baseline.failure;

    // As the window does: a failed baseline means the Date rule for this pause.
    PauseMailbox pause;
    pause.baselineKnown = baseline.ok();
    for (const QString& uidl : baseline.uidls)
        pause.baseline.insert(uidl);
    const PollResult first = client_.RcvMail(where(), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    ASSERT_EQ(first.entries.size(), 3);
    EXPECT_EQ(findReply(first.entries, criteria(pause)), -1) << "the old reply released";

    set(plainCapa(
        {{"messages", QJsonArray{message("u1", filler(1)), message("u2", reply(false)),
                                 message("u3", filler(3)), message("u4", reply(true, 4))}}}));
    const PollResult second = client_.RcvMail(where(), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    const qsizetype found = findReply(second.entries, criteria(pause));
    ASSERT_GE(found, 0);
    EXPECT_EQ(second.entries[found].uidl, QStringLiteral("u4"));
}

TEST_P(CutReplies, CutTopIsNotKeptAndIsFetchedAgainAtTheNextPoll) {
    set(plainCapa({{"messages", QJsonArray{message("r1", reply(true))}},
                   {"cut", QJsonObject{{"command", "TOP"},
                                       {"number", 1},
                                       {"after_lines", 2},
                                       {"times", 1},
                                       {"close_notify", GetParam().closeNotify}}}}));
    PauseMailbox pause;
    pause.baselineKnown = true; // empty baseline: r1 is new
    const PollResult cutShort = client_.RcvMail(where(), pause);
    EXPECT_FALSE(cutShort.ok());
    EXPECT_EQ(cutShort.failure.step, FailureStep::PollMailbox) << cutShort.failure;
    EXPECT_EQ(cutShort.failure.kind, FailureKind::ConnectionCut) << cutShort.failure;
    EXPECT_TRUE(pause.fetched.isEmpty());

    const PollResult next = client_.RcvMail(where(), pause);
    ASSERT_TRUE(next.ok()) << next.failure;
    EXPECT_EQ(client_.lastCounters().headersFetched, 1);
    EXPECT_EQ(findReply(next.entries, criteria(pause)), 0);
}

// A message whose header fetch is cut at every try is skipped at the third cut, not before (a
// cut may be the network's) and not later (each cut poll is a poll that read nothing).
TEST_P(CutReplies, ThirdCutOfTheSameHeaderSkipsIt) {
    set(plainCapa({{"messages", QJsonArray{message("c1", filler(1))}},
                   {"cut", QJsonObject{{"command", "TOP"},
                                       {"number", 1},
                                       {"after_lines", 1},
                                       {"times", 100},
                                       {"close_notify", GetParam().closeNotify}}}}));
    PauseMailbox pause;
    pause.baselineKnown = true;
    for (int cut = 1; cut <= 3; ++cut) {
        EXPECT_FALSE(pause.skipped.contains(QStringLiteral("c1"))) << "skipped after " << cut - 1;
        const PollResult poll = client_.RcvMail(where(), pause);
        // The third cut skips the message, and that poll stands on the rest of the mailbox.
        EXPECT_EQ(poll.ok(), cut == 3) << cut << ": " << poll.failure;
    }
    EXPECT_TRUE(pause.skipped.contains(QStringLiteral("c1")));
    const PollResult after = client_.RcvMail(where(), pause);
    ASSERT_TRUE(after.ok()) << after.failure;
    EXPECT_EQ(client_.lastCounters().headersFetched, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CutReplies,
                         ::testing::Values(CutCase{"Plain", false, false},
                                           CutCase{"TlsWithCloseNotify", true, true},
                                           CutCase{"TlsWithoutCloseNotify", true, false}),
                         [](const ::testing::TestParamInfo<CutCase>& param) {
                             return param.param.name;
                         });

// --- one bad message --------------------------------------------------------------------

TEST_F(HostilePop3, BadMessagesAreSkippedOnceAndTheReplyAfterThemIsFound) {
    // Message 2 answers -ERR to TOP, message 3 has a header far over the size bound; the reply
    // is the oldest of the new messages, so every bad one comes before it (newest first).
    QString huge = QStringLiteral("From: spam@example.test\nSubject: big\n");
    for (int i = 0; i < 300; ++i) // 300 KiB of header in lines of a legal length
        huge += QStringLiteral("X-Pad: ") + QString(1000, u'p') + u'\n';
    huge += QStringLiteral("\nx\n");
    set({{"messages", QJsonArray{message("r1", reply(true)), message("bad", filler(2)),
                                 message("huge", huge), message("f4", filler(4))}},
         {"top_err", QJsonArray{2}}});
    PauseMailbox pause;
    pause.baselineKnown = true;
    const PollResult first = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    EXPECT_EQ(findReply(first.entries, criteria(pause)), 0);
    EXPECT_EQ(first.entries.size(), 2); // r1 and f4
    MailNotice refused = mailNotice(NoticeKind::SkippedMessage, place(), 2);
    refused.skip = SkipReason::HeaderRefused;
    refused.detail = QStringLiteral("-ERR cannot read this message");
    MailNotice tooLarge = mailNotice(NoticeKind::SkippedMessage, place(), 3);
    tooLarge.skip = SkipReason::HeaderTooLarge;
    // Newest first: message 3 is skipped before message 2 is refused.
    EXPECT_EQ(first.notices, (MailNotices{tooLarge, refused}));

    // Neither is asked for again during the pause, and nothing is said twice.
    const PollResult second = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    EXPECT_EQ(client_.lastCounters().headersFetched, 0);
    EXPECT_TRUE(second.notices.isEmpty());
    EXPECT_EQ(findReply(second.entries, criteria(pause)), 0);
}

TEST_F(HostilePop3, EndlessLineInOneHeaderSkipsThatMessageOnly) {
    set({{"messages", QJsonArray{message("f1", filler(1)), message("endless", filler(2)),
                                 message("r3", reply(true, 3))}},
         {"top_endless_line", 2}});
    PauseMailbox pause;
    pause.baselineKnown = true;
    QElapsedTimer clock;
    clock.start();
    const PollResult first = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    EXPECT_LT(clock.elapsed(), 20000 + 5000);
    EXPECT_GE(findReply(first.entries, criteria(pause)), 0);
    EXPECT_TRUE(pause.skipped.contains(QStringLiteral("endless")));
    // The session was given up at message 2: message 1 comes at the next poll.
    const PollResult second = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    EXPECT_EQ(second.entries.size(), 2);
    EXPECT_EQ(second.headersPending, 0);
}

// A listing line someone else can cause (Dovecot's pop3_reuse_xuidl lists a sender's X-UIDL as
// it stands): that message is left out, said once, and the phone's reply beside it still counts.
TEST_F(HostilePop3, UnidentifiableListingLineSkipsThatMessageOnly) {
    const QJsonObject config{
        {"messages", QJsonArray{message("f1", filler(1)), message("x", filler(2)),
                                message("r3", reply(true, 3))}},
        {"uidl_raw", QJsonArray{"1 f1", "2 abc def", "3 r3"}}};
    set(config);
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    EXPECT_EQ(baseline.uidls, (QStringList{"f1", "r3"}));
    PauseMailbox pause;
    pause.baselineKnown = true;
    pause.baseline.insert(QStringLiteral("f1"));
    const PollResult first = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    ASSERT_EQ(first.entries.size(), 1);
    EXPECT_EQ(findReply(first.entries, criteria(pause)), 0);
    MailNotice unidentified = mailNotice(NoticeKind::UnidentifiedMessage, place(), 2);
    unidentified.count = 1;
    EXPECT_EQ(first.notices, MailNotices{unidentified});
    // A condition: said by every poll that finds it (the pause shows it once).
    const PollResult second = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    EXPECT_EQ(second.notices, MailNotices{unidentified});
}

// --- senders that are not the phone -------------------------------------------------------

// Through the whole path (TOP, the header reader, the reply check): a From that only looks like
// the phone's address is not the phone, and the phone's own reply beside them still is.
TEST_F(HostilePop3, LookAlikeSendersDoNotReleaseAndThePhoneStillDoes) {
    const QString phone = QStringLiteral("ken.sato@example.jp");
    const QStringList lookAlikes{QStringLiteral("ken.sato@example.jp@evil.example"),
                                 QStringLiteral("<ken.sato@example.jp@evil.example>"),
                                 QStringLiteral("ken.sato@example.jp") + QChar(0) +
                                     QStringLiteral("@evil.example"),
                                 QStringLiteral("\u212Aen.sato@example.jp"),  // KELVIN SIGN
                                 QStringLiteral("ken.\u017Fato@example.jp")}; // LONG S
    const auto from = [](const QString& sender, int n) {
        return QStringLiteral("From: %1\nSubject: Re: print_job_resume\nDate: %2\n"
                              "Message-ID: <look-alike-%3@example.test>\n\nok\n")
            .arg(sender, rfcDate(QDateTime::currentDateTime()))
            .arg(n);
    };
    QJsonArray messages;
    for (qsizetype i = 0; i < lookAlikes.size(); ++i)
        messages.append(message(QStringLiteral("l%1").arg(i), from(lookAlikes[i], int(i))));
    set({{"messages", messages}});
    PauseMailbox pause;
    pause.baselineKnown = true;
    const ReplyCriteria phoneCriteria{phone, true, QDateTime::currentDateTime().addSecs(-30)};
    const PollResult poll = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    ASSERT_EQ(poll.entries.size(), lookAlikes.size());
    EXPECT_EQ(findReply(poll.entries, phoneCriteria), -1) << "a look-alike sender released";

    messages.append(message(QStringLiteral("phone"), from(QStringLiteral("<%1>").arg(phone), 9)));
    set({{"messages", messages}});
    const PollResult withPhone = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(withPhone.ok()) << withPhone.failure;
    const qsizetype found = findReply(withPhone.entries, phoneCriteria);
    ASSERT_GE(found, 0);
    EXPECT_EQ(withPhone.entries[found].uidl, QStringLiteral("phone"));
}

// --- hostile listings -------------------------------------------------------------------

struct ListingCase {
    const char* name;
    const char* key;
    qint64 value;
    FailureKind kind;
};

void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileListing : public HostilePop3, public ::testing::WithParamInterface<ListingCase> {};

// AddressSanitizer keeps freed blocks in its quarantine (256 MB unless told otherwise) and pads
// every block, and ThreadSanitizer's allocator holds on to memory too: a listing kept at its
// 300,000-message bound, with the oldest dropped as newer ones come, measured 515 to 565 MiB
// there against 70 to 80 MiB in the plain build. So in those builds the bound leaves room for
// that; the hostile listings this guards against took gigabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kListingPeakBoundKiB = 1024 * 1024;
#else
constexpr qint64 kListingPeakBoundKiB = 160 * 1024;
#endif

TEST_P(HostileListing, IsBoundedInTimeAndMemoryAndSaysWhy) {
    const ListingCase& c = GetParam();
    set({{"messages", QJsonArray{message("r1", reply(true))}},
         {c.key, c.value == 1 ? QJsonValue(true) : QJsonValue(c.value)}});
    resetPeak();
    const qint64 before = peakKb();
    QElapsedTimer clock;
    clock.start();
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    PauseMailbox pause;
    const PollResult poll = client_.RcvMail(pop3s(), pause);
    const qint64 elapsed = clock.elapsed();
    const qint64 grown = peakKb() - before;

    EXPECT_FALSE(baseline.ok());
    EXPECT_FALSE(poll.ok());
    EXPECT_EQ(poll.failure.step, FailureStep::PollMailbox) << poll.failure;
    EXPECT_EQ(poll.failure.kind, c.kind) << poll.failure;
    EXPECT_EQ(poll.failure.place, place()) << poll.failure;
    EXPECT_EQ(baseline.failure.kind, c.kind) << baseline.failure;
    EXPECT_TRUE(poll.entries.isEmpty());
    // Two calls of at most 20 s each; far less in practice.
    EXPECT_LT(elapsed, 2 * 20000 + 5000);
    EXPECT_LT(grown, kListingPeakBoundKiB) << "peak memory grew by " << grown << " KiB";
    RecordProperty("peakGrowthKiB", static_cast<int>(grown));
    RecordProperty("elapsedMs", static_cast<int>(elapsed));
    EXPECT_LE(client_.lastCounters().bytesReceived, 40 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileListing,
    ::testing::Values(ListingCase{"SixtyMegabytesOfDuplicates", "uidl_duplicate_bytes",
                                  60 * 1024 * 1024, FailureKind::TooLarge},
                      ListingCase{"GiantLine", "uidl_giant_line", 10 * 1024 * 1024,
                                  FailureKind::TooLarge},
                      ListingCase{"EndlessLines", "uidl_endless", 1, FailureKind::TooLarge}),
    [](const ::testing::TestParamInfo<ListingCase>& param) { return param.param.name; });

TEST_F(HostilePop3, DuplicateIdsNeverHideANewMessageNorFreeAnOldOne) {
    set({{"messages", QJsonArray{message("a", filler(1)), message("b", filler(2))}}});
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    PauseMailbox pause;
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());

    // The reply gets an id already in the baseline, beside an old reply under the same id.
    set({{"messages", QJsonArray{message("a", filler(1)), message("b", reply(false, 2)),
                                 message("b", reply(true, 3))}}});
    const PollResult poll = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    EXPECT_FALSE(pause.baselineKnown);
    EXPECT_EQ(poll.notices, MailNotices{mailNotice(NoticeKind::DuplicateIds, place())});
    const qsizetype found = findReply(poll.entries, criteria(pause));
    ASSERT_GE(found, 0);
    EXPECT_TRUE(poll.entries[found].date.secsTo(QDateTime::currentDateTime()) < 3600);

    // A baseline with duplicates cannot be used at all.
    const BaselineResult twice = client_.RcvBaseline(pop3s());
    EXPECT_FALSE(twice.ok());
    EXPECT_EQ(twice.failure.kind, FailureKind::DuplicateMessageIds) << twice.failure;
}

// A mailbox of 400,000 messages: the newest 300,000 are kept (a reply is among the newest), the
// baseline is taken, the reply found, and the size said once, in bounded memory.
TEST_F(HostilePop3, MailboxOverTheListingBoundKeepsItsNewestMessages) {
    const int fillers = 400000;
    set({{"filler_count", fillers}});
    resetPeak();
    const qint64 before = peakKb();
    QElapsedTimer clock;
    clock.start();
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    ASSERT_EQ(baseline.uidls.size(), 300000);
    EXPECT_EQ(baseline.uidls.last(), QStringLiteral("fill-%1").arg(fillers));
    PauseMailbox pause;
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());
    set({{"filler_count", fillers}, {"messages", QJsonArray{message("r", reply(true))}}});
    const PollResult poll = client_.RcvMail(pop3s(), pause);
    const qint64 elapsed = clock.elapsed();
    const qint64 grown = peakKb() - before;
    std::cout << "[ figures  ] " << fillers + 1 << " messages: baseline and poll " << elapsed
              << " ms, peak RSS +" << grown << " KiB\n";
    ASSERT_TRUE(poll.ok()) << poll.failure;
    EXPECT_EQ(client_.lastCounters().headersFetched, 1);
    EXPECT_GE(findReply(poll.entries, criteria(pause)), 0);
    MailNotice tooMany = mailNotice(NoticeKind::TooManyMessages, place());
    tooMany.count = 300000;
    EXPECT_EQ(poll.notices, MailNotices{tooMany});
    EXPECT_LT(grown, kListingPeakBoundKiB);
}

// --- time ---------------------------------------------------------------------------------

// A slow server and many new messages (a pause without baseline): each poll fetches newest first
// and stops sending fetches in time to end within the deadline; the next poll goes on.
TEST_F(HostilePop3, ManyNewMessagesOnASlowServerAreFetchedNewestFirstAcrossPolls) {
    QJsonArray messages;
    for (int i = 1; i < 30; ++i)
        messages.append(message(QStringLiteral("f%1").arg(i), filler(i)));
    messages.append(message(QStringLiteral("r30"), reply(true, 30)));
    set({{"messages", messages},
         {"capa", QJsonArray{"TOP", "UIDL", "USER"}},
         {"stall", QJsonObject{{"command", "TOP"}, {"seconds", 0.2}}}});
    SmtpPop3Client client(SmtpPop3Options{2, 3});
    PauseMailbox pause; // the baseline failed: every message is a candidate
    QElapsedTimer clock;
    clock.start();
    const PollResult first = client.RcvMail(pop3s(), pause);
    EXPECT_LT(clock.elapsed(), 3000);
    ASSERT_TRUE(first.ok()) << first.failure;
    EXPECT_GT(first.headersPending, 0);
    EXPECT_EQ(first.entries.size() + first.headersPending, 30);
    const qsizetype found = findReply(first.entries, criteria(pause));
    ASSERT_GE(found, 0);
    EXPECT_EQ(first.entries[found].uidl, QStringLiteral("r30"));

    int polls = 1;
    PollResult next = first;
    while (next.ok() && next.headersPending > 0 && polls < 10) {
        next = client.RcvMail(pop3s(), pause);
        ++polls;
    }
    ASSERT_TRUE(next.ok()) << next.failure;
    EXPECT_EQ(next.headersPending, 0);
    EXPECT_EQ(next.entries.size(), 30);
    EXPECT_GT(polls, 1);
}

// A greeting or handshake slower than the 10 s connect limit still gets through.
TEST_F(HostilePop3, SlowGreetingAndSlowHandshakeHaveTheirOwnTime) {
    SmtpPop3Client patient(SmtpPop3Options{10, 30});
    set({{"messages", QJsonArray{message("a", filler(1))}}, {"greeting_delay", 11}});
    const BaselineResult greeting = patient.RcvBaseline(pop3s());
    EXPECT_TRUE(greeting.ok()) << greeting.failure;
    set({{"messages", QJsonArray{message("a", filler(1))}}, {"handshake_delay", 11}});
    const BaselineResult handshake = patient.RcvBaseline(pop3s());
    EXPECT_TRUE(handshake.ok()) << handshake.failure;
}

struct StallCase {
    const char* name;
    QJsonObject config;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

class Stalls : public HostilePop3, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalls, EndWithinTheExchangeDeadline) {
    QJsonObject config = GetParam().config;
    config.insert("messages", QJsonArray{message("r1", reply(true))});
    set(config);
    SmtpPop3Client impatient(SmtpPop3Options{2, 3});
    PauseMailbox pause;
    pause.baselineKnown = true;
    QElapsedTimer clock;
    clock.start();
    const PollResult poll = impatient.RcvMail(pop3s(), pause);
    EXPECT_LT(clock.elapsed(), 3000 + 2000);
    EXPECT_FALSE(poll.ok());
    EXPECT_EQ(poll.failure.kind, FailureKind::TimedOut) << poll.failure;
    EXPECT_TRUE(pause.fetched.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stalls,
    ::testing::Values(
        StallCase{"Greeting", QJsonObject{{"greeting_delay", 8}}},
        StallCase{"Handshake", QJsonObject{{"handshake_delay", 8}}},
        StallCase{"AfterUser",
                  QJsonObject{{"stall", QJsonObject{{"command", "USER"}, {"seconds", 8}}},
                              {"capa", QJsonArray{"TOP", "UIDL", "USER"}}}},
        StallCase{"AfterUidl",
                  QJsonObject{{"stall", QJsonObject{{"command", "UIDL"}, {"seconds", 8}}}}},
        StallCase{"AfterTop",
                  QJsonObject{{"stall", QJsonObject{{"command", "TOP"}, {"seconds", 8}}}}}),
    [](const ::testing::TestParamInfo<StallCase>& param) { return param.param.name; });

// A greeting late enough to use up two thirds of the exchange's time: the header fetch still
// gets time of its own, so the reply is read instead of a poll that "succeeds" with nothing.
TEST_F(HostilePop3, SlowGreetingLeavesTimeForTheHeaders) {
    set({{"messages", QJsonArray{message("r1", reply(true))}}, {"greeting_delay", 4.5}});
    SmtpPop3Client slowServer(SmtpPop3Options{5, 6});
    PauseMailbox pause;
    pause.baselineKnown = true;
    QElapsedTimer clock;
    clock.start();
    const PollResult poll = slowServer.RcvMail(pop3s(), pause);
    EXPECT_LT(clock.elapsed(), 6000 * 4 / 3 + 2000);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    EXPECT_EQ(slowServer.lastCounters().headersFetched, 1);
    EXPECT_EQ(poll.headersPending, 0);
    EXPECT_EQ(findReply(poll.entries, criteria(pause)), 0);
}

// New mail listed and never read, poll after poll: the third such poll says so, once.
TEST_F(HostilePop3, HeadersNeverReadInTimeAreSaidAtTheThirdPoll) {
    set({{"messages", QJsonArray{message("r1", reply(true))}},
         {"stall", QJsonObject{{"command", "TOP"}, {"seconds", 8}}}});
    SmtpPop3Client impatient(SmtpPop3Options{2, 3});
    PauseMailbox pause;
    pause.baselineKnown = true;
    for (int i = 1; i <= 4; ++i) {
        const PollResult poll = impatient.RcvMail(pop3s(), pause);
        if (i < 3) {
            EXPECT_FALSE(poll.ok());
        }
        // Said at the third poll; the third cut fetch skipped the message, so not at the fourth.
        MailNotice unread = mailNotice(NoticeKind::HeadersNotRead, place());
        unread.count = 3;
        EXPECT_EQ(ofKind(poll.notices, NoticeKind::HeadersNotRead),
                  i == 3 ? MailNotices{unread} : MailNotices{})
            << i << ": " << ::testing::PrintToString(poll.notices);
    }
}

// --- transport security -----------------------------------------------------------------

struct SecurityCase {
    const char* name;
    QJsonObject config;
    bool implicitTls; // else host:port on the plain port (STLS required)
    FailureKind kind;
};

void PrintTo(const SecurityCase& c, std::ostream* out) {
    *out << c.name;
}

class Security : public HostilePop3, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(Security, RefusesAndNeverSendsThePassword) {
    const SecurityCase& c = GetParam();
    QJsonObject config = c.config;
    config.insert("messages", QJsonArray{message("r1", reply(true))});
    set(config);
    PauseMailbox pause;
    const PollResult poll = client_.RcvMail(c.implicitTls ? pop3s() : plain(QString()), pause);
    EXPECT_FALSE(poll.ok());
    EXPECT_EQ(poll.failure.kind, c.kind) << poll.failure;
    const QStringList verbs = server_->verbs();
    EXPECT_FALSE(verbs.contains(QStringLiteral("USER")) || verbs.contains(QStringLiteral("PASS")) ||
                 verbs.contains(QStringLiteral("AUTH")) || verbs.contains(QStringLiteral("APOP")))
        << verbs.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Security,
    ::testing::Values(SecurityCase{"StlsHidden",
                                   QJsonObject{{"capa", QJsonArray{"TOP", "UIDL", "USER"}}}, false,
                                   FailureKind::TlsNotOffered},
                      SecurityCase{"StlsRefused", QJsonObject{{"stls_refuse", true}}, false,
                                   FailureKind::TlsNotOffered},
                      SecurityCase{"WrongName", QJsonObject{{"cert", "wrong_name"}}, true,
                                   FailureKind::CertificateNameMismatch},
                      SecurityCase{"Expired", QJsonObject{{"cert", "expired"}}, true,
                                   FailureKind::CertificateExpired},
                      SecurityCase{"SelfSigned", QJsonObject{{"cert", "self_signed"}}, true,
                                   FailureKind::CertificateUntrusted},
                      SecurityCase{"WrongNameAfterStls", QJsonObject{{"cert", "wrong_name"}}, false,
                                   FailureKind::CertificateNameMismatch}),
    [](const ::testing::TestParamInfo<SecurityCase>& param) { return param.param.name; });

TEST_F(HostilePop3, ExplicitPop3UrlMayLogInWithoutTlsWhereNoneIsOffered) {
    set({{"messages", QJsonArray{message("r1", reply(true))}},
         {"capa", QJsonArray{"TOP", "UIDL", "USER"}}});
    PauseMailbox pause;
    pause.baselineKnown = true;
    const PollResult poll = client_.RcvMail(plain(), pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    EXPECT_EQ(findReply(poll.entries, criteria(pause)), 0);
}

// --- login fallbacks ----------------------------------------------------------------------

struct LoginCase {
    const char* name;
    QJsonObject config;
    QStringList expectedVerbs; // the login commands in the order sent (after CAPA)
    bool ok;
};

void PrintTo(const LoginCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginFallback : public HostilePop3, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginFallback, TriesTheNextSafeMechanism) {
    const LoginCase& c = GetParam();
    QJsonObject config = c.config;
    config.insert("messages", QJsonArray{message("r1", reply(true))});
    set(config);
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    QStringList logins;
    for (const QString& verb : server_->verbs())
        if (QStringList{"UTF8", "APOP", "AUTH", "USER", "PASS"}.contains(verb))
            logins << verb;
    EXPECT_EQ(logins, c.expectedVerbs);
    EXPECT_EQ(baseline.ok(), c.ok) << baseline.failure;
    if (!c.ok) {
        EXPECT_EQ(baseline.failure.kind, FailureKind::LoginRefused) << baseline.failure;
        EXPECT_TRUE(baseline.failure.detail.startsWith(QStringLiteral("-ERR"))) << baseline.failure;
        EXPECT_FALSE(baseline.failure.detail.contains(kPassword));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginFallback,
    ::testing::Values(
        // Over TLS the plain-text login comes first: a greeting with a timestamp (as Cyrus and
        // GNU Mailutils send) costs no refused APOP where the server keeps hashed passwords.
        LoginCase{"UserPassBeforeApopOverTls",
                  {{"apop", true},
                   {"capa", QJsonArray{"TOP", "UIDL", "USER"}},
                   {"accept", QJsonArray{"USER", "APOP"}}},
                  {"USER", "PASS"},
                  true},
        LoginCase{"ApopLastWherePlainTextIsRefused",
                  {{"apop", true},
                   {"close_after_refusal", true},
                   {"capa", QJsonArray{"TOP", "UIDL", "USER"}},
                   {"accept", QJsonArray{"APOP"}}},
                  {"USER", "PASS", "APOP"},
                  true},
        LoginCase{"PlainBeforeCramMd5OverTls",
                  {{"capa", QJsonArray{"TOP", "UIDL", "USER", "SASL CRAM-MD5 PLAIN"}},
                   {"accept", QJsonArray{"PLAIN", "CRAM-MD5"}}},
                  {"AUTH"},
                  true},
        LoginCase{"PlainRefusedWithoutCodeThenLogin",
                  {{"capa", QJsonArray{"TOP", "UIDL", "SASL PLAIN LOGIN"}},
                   {"accept", QJsonArray{"LOGIN"}}},
                  {"AUTH", "AUTH"},
                  true},
        LoginCase{
            "Utf8BeforeLogin",
            {{"capa", QJsonArray{"TOP", "UIDL", "USER", "UTF8"}}, {"accept", QJsonArray{"USER"}}},
            {"UTF8", "USER", "PASS"},
            true},
        // A plain-text password the server calls wrong is not sent again another way, and no
        // challenge-response login adds a failed login after it.
        LoginCase{"WrongPasswordStopsAtTheFirstPlainRefusal",
                  {{"apop", true},
                   {"capa", QJsonArray{"TOP", "UIDL", "USER", "SASL CRAM-MD5 PLAIN"}},
                   {"password", "another"}},
                  {"AUTH"},
                  false}),
    [](const ::testing::TestParamInfo<LoginCase>& param) { return param.param.name; });

QStringList loginVerbs(HostilePop3Server& server) {
    QStringList logins;
    for (const QString& verb : server.verbs())
        if (QStringList{"APOP", "AUTH", "USER"}.contains(verb))
            logins << verb;
    return logins;
}

TEST_F(HostilePop3, TheMechanismThatWorkedGoesFirstForTheRestOfThePause) {
    set({{"messages", QJsonArray{message("r1", reply(true))}},
         {"apop", true},
         {"capa", QJsonArray{"TOP", "UIDL", "USER"}},
         {"accept", QJsonArray{"APOP"}}});
    PauseMailbox pause;
    pause.baselineKnown = true;
    ASSERT_TRUE(client_.RcvMail(pop3s(), pause).ok());
    EXPECT_EQ(loginVerbs(*server_), (QStringList{"USER", "APOP"}));
    EXPECT_EQ(pause.loginMechanism, QStringLiteral("APOP"));
    set({{"messages", QJsonArray{message("r1", reply(true))}},
         {"apop", true},
         {"capa", QJsonArray{"TOP", "UIDL", "USER"}},
         {"accept", QJsonArray{"APOP"}}});
    ASSERT_TRUE(client_.RcvMail(pop3s(), pause).ok());
    EXPECT_EQ(loginVerbs(*server_), QStringList{"APOP"}) << "a refused login on every poll";
}

// --- login delay and a locked mailbox -----------------------------------------------------

// Polls every 10 s for two minutes on a clock the test moves, against a server that asks for
// 60 s between logins: one login a minute, the delay said by each login, never a failure.
TEST_F(HostilePop3, LoginDelayPacesThePollsAndIsSaid) {
    set({{"messages", QJsonArray{message("f1", filler(1))}},
         {"login_delay", 60},
         {"capa", QJsonArray{"TOP", "UIDL", "USER", "SASL PLAIN LOGIN"}}});
    qint64 now = 1000000;
    client_.setSteadyClock([&now] { return now; });
    PauseMailbox pause;
    pause.baselineKnown = true;
    MailNotices notices;
    int deferred = 0;
    const int polls = 12;
    for (int i = 0; i < polls; ++i, now += 10000) {
        const PollResult poll = client_.RcvMail(pop3s(), pause);
        EXPECT_TRUE(poll.ok()) << i << ": " << poll.failure;
        notices += poll.notices;
        deferred += poll.loginDeferred ? 1 : 0;
    }
    const qsizetype attempts = loginVerbs(*server_).size();
    std::cout << "[ figures  ] LOGIN-DELAY 60: " << attempts << " login attempts in " << polls
              << " polls (" << polls * 10 << " s), "
              << static_cast<double>(attempts) * 60.0 / (polls * 10) << " per minute\n";
    EXPECT_LE(attempts, 2);
    EXPECT_GE(deferred, polls - 2);
    EXPECT_EQ(pause.loginDelaySeconds, 60);
    MailNotice pace = mailNotice(NoticeKind::LoginDelay, place());
    pace.seconds = 60;
    const MailNotices paces = ofKind(notices, NoticeKind::LoginDelay);
    ASSERT_FALSE(paces.isEmpty()) << ::testing::PrintToString(notices);
    for (const MailNotice& notice : paces)
        EXPECT_EQ(notice, pace) << ::testing::PrintToString(notices);
}

// "LOGIN-DELAY 900 USER" before login, 30 after it: this user's 30 s is the pace.
TEST_F(HostilePop3, LoginDelayForTheUserIsReadAfterLogin) {
    set({{"messages", QJsonArray{message("f1", filler(1))}}, {"login_delay_user", 30}});
    qint64 now = 1000000;
    client_.setSteadyClock([&now] { return now; });
    PauseMailbox pause;
    pause.baselineKnown = true;
    QStringList deferred;
    for (int i = 0; i < 4; ++i, now += 10000) {
        const PollResult poll = client_.RcvMail(pop3s(), pause);
        ASSERT_TRUE(poll.ok()) << poll.failure;
        deferred << (poll.loginDeferred ? QStringLiteral("wait") : QStringLiteral("login"));
    }
    EXPECT_EQ(pause.loginDelaySeconds, 30);
    EXPECT_EQ(deferred, (QStringList{"login", "wait", "wait", "login"}));
}

struct DelayCase {
    const char* name;
    QJsonObject config;
    bool secondOk; // the second baseline right after the first
    int delay;     // else: the delay its failure names (-1: none said)
    int logins;    // login attempts of both baselines
};

void PrintTo(const DelayCase& c, std::ostream* out) {
    *out << c.name;
}

class BaselineLoginDelay : public HostilePop3, public ::testing::WithParamInterface<DelayCase> {};

// The baseline is taken right before the request: a short delay is waited out within the
// exchange's time, a long or unknown one is named as what it is (not the password).
TEST_P(BaselineLoginDelay, IsWaitedOutOrNamed) {
    QJsonObject config = GetParam().config;
    config.insert("messages", QJsonArray{message("f1", filler(1))});
    set(config);
    SmtpPop3Client client(SmtpPop3Options{5, 30});
    ASSERT_TRUE(client.RcvBaseline(pop3s()).ok());
    QElapsedTimer clock;
    clock.start();
    const BaselineResult second = client.RcvBaseline(pop3s());
    EXPECT_LT(clock.elapsed(), 30000 + 2000);
    EXPECT_EQ(second.ok(), GetParam().secondOk) << second.failure;
    if (!GetParam().secondOk) {
        EXPECT_EQ(second.failure.kind, FailureKind::LoginTooSoon) << second.failure;
        EXPECT_EQ(second.failure.number, GetParam().delay) << second.failure;
        EXPECT_NE(second.failure.remedy, Remedy::CheckAccountAndPassword) << second.failure;
    }
    EXPECT_EQ(loginVerbs(*server_).size(), GetParam().logins);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BaselineLoginDelay,
    ::testing::Values(
        // Said and within half the exchange time: waited out, no refused login.
        DelayCase{"SaidAndShort", {{"login_delay", 12}}, true, 12, 2},
        // Within the polls' own pace: not waited for, but the refusal is, once.
        DelayCase{"SaidAndWithinThePollPace", {{"login_delay", 3}}, true, 3, 3},
        // Longer than the exchange: tried once (a baseline is worth a try), then named.
        DelayCase{"SaidAndLong", {{"login_delay", 600}}, false, 600, 2},
        DelayCase{"Unsaid", {{"login_delay", 600}, {"login_delay_hidden", true}}, false, -1, 2}),
    [](const ::testing::TestParamInfo<DelayCase>& param) { return param.param.name; });

TEST_F(HostilePop3, LockedMailboxIsTryAgainNotAWrongPassword) {
    set({{"messages", QJsonArray{message("r1", reply(true))}},
         {"in_use", true},
         {"apop", true},
         {"capa", QJsonArray{"TOP", "UIDL", "USER", "SASL CRAM-MD5 PLAIN LOGIN"}}});
    PauseMailbox pause;
    const PollResult poll = client_.RcvMail(pop3s(), pause);
    EXPECT_FALSE(poll.ok());
    EXPECT_EQ(poll.failure.kind, FailureKind::MailboxInUse) << poll.failure;
    EXPECT_EQ(poll.failure.remedy, Remedy::TryLater) << poll.failure;
    EXPECT_EQ(loginVerbs(*server_).size(), 1) << "another mechanism after [IN-USE]";
}

// A server that echoes the credential it refused: no form of the password in the text.
TEST_F(HostilePop3, EchoedPasswordIsNotShown) {
    for (const char* capa : {"SASL PLAIN", "SASL LOGIN", "USER"}) {
        set({{"messages", QJsonArray{message("r1", reply(true))}},
             {"echo_refusal", true},
             {"password", "another"},
             {"capa", QJsonArray{"TOP", "UIDL", "USER", capa}}});
        PauseMailbox pause;
        const PollResult poll = client_.RcvMail(pop3s(), pause);
        ASSERT_FALSE(poll.ok());
        EXPECT_TRUE(poll.failure.detail.contains(QStringLiteral("you sent"))) << poll.failure;
        const QByteArray plainForm =
            (QByteArray(1, '\0') + kUser.toUtf8() + '\0' + kPassword.toUtf8()).toBase64();
        for (const QByteArray& form :
             {kPassword.toUtf8(), kPassword.toUtf8().toBase64(), plainForm})
            EXPECT_FALSE(poll.failure.detail.contains(QString::fromLatin1(form.left(4))))
                << capa << ": " << poll.failure;
    }
}

// --- missing commands ---------------------------------------------------------------------

TEST_F(HostilePop3, WithoutTopTheHeaderComesThroughRetrAndThisIsSaid) {
    const QString bigBody =
        QStringLiteral("From: <%1>\nSubject: Re: print_job_resume\nDate: %2\n\n%3\n")
            .arg(kPhone, rfcDate(QDateTime::currentDateTime()), QString(3 * 1024 * 1024, u'b'));
    const QJsonObject config{
        {"messages", QJsonArray{message("f1", filler(1)), message("r2", reply(true, 2)),
                                message("big", bigBody)}},
        {"no_top", true},
        {"capa", QJsonArray{"UIDL", "USER", "SASL PLAIN"}}};
    set(config);
    PauseMailbox pause;
    pause.baselineKnown = true;
    pause.baseline.insert(QStringLiteral("f1"));
    const PollResult first = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    EXPECT_EQ(first.notices, MailNotices{mailNotice(NoticeKind::LacksTop, place())});
    EXPECT_TRUE(pause.serverLacksTop);
    // The long message's header is kept though its body was not read to the end.
    EXPECT_TRUE(pause.fetched.contains(QStringLiteral("big")));

    set(config); // the same server; its log starts afresh

    const PollResult second = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    EXPECT_EQ(second.notices, first.notices);
    EXPECT_EQ(second.entries.size(), 2);
    EXPECT_GE(findReply(second.entries, criteria(pause)), 0);
    EXPECT_FALSE(server_->verbs().contains(QStringLiteral("TOP")));
}

// The baseline was taken with UIDL; a later poll gets UIDL refused and lists with LIST, whose
// stand-in keys match nothing in the baseline: the baseline no longer tells old from new, so an
// old reply stays old (the Date rule), and a fresh one still releases.
TEST_F(HostilePop3, UidlRefusedAfterTheBaselineForgetsTheBaseline) {
    const QJsonObject withUidl{{"messages", QJsonArray{message("old", reply(false))}},
                               {"capa", QJsonArray{"TOP", "UIDL", "USER", "SASL PLAIN"}}};
    set(withUidl);
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    PauseMailbox pause;
    pause.baselineKnown = true;
    for (const QString& uidl : baseline.uidls)
        pause.baseline.insert(uidl);

    QJsonObject withoutUidl = withUidl;
    withoutUidl.insert("no_uidl", true);
    set(withoutUidl);
    const PollResult poll = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    ASSERT_EQ(poll.entries.size(), 1);
    EXPECT_FALSE(pause.baselineKnown);
    EXPECT_EQ(findReply(poll.entries, criteria(pause)), -1) << "the old reply released";

    withoutUidl.insert("messages",
                       QJsonArray{message("old", reply(false)), message("new", reply(true, 2))});
    set(withoutUidl);
    const PollResult next = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(next.ok()) << next.failure;
    EXPECT_EQ(findReply(next.entries, criteria(pause)), 1);
}

TEST_F(HostilePop3, WithoutUidlListAndTheDateRuleDecide) {
    set({{"messages", QJsonArray{message("x", reply(false))}},
         {"no_uidl", true},
         {"capa", QJsonArray{"TOP", "USER", "SASL PLAIN"}}});
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    EXPECT_FALSE(baseline.ok());
    EXPECT_EQ(baseline.failure.kind, FailureKind::NoMessageIds) << baseline.failure;
    PauseMailbox pause;
    pause.baselineKnown = baseline.ok();
    const PollResult first = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    EXPECT_EQ(first.notices, MailNotices{mailNotice(NoticeKind::LacksUidl, place())});
    EXPECT_EQ(findReply(first.entries, criteria(pause)), -1) << "the old reply released";

    set({{"messages", QJsonArray{message("x", reply(false)), message("y", reply(true, 2))}},
         {"no_uidl", true},
         {"capa", QJsonArray{"TOP", "USER", "SASL PLAIN"}}});
    const PollResult second = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    EXPECT_EQ(second.notices, first.notices);
    EXPECT_EQ(client_.lastCounters().headersFetched, 1); // the first message is known
    EXPECT_EQ(findReply(second.entries, criteria(pause)), 1);
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

// --- old replies that look new -----------------------------------------------------------

// A server that renumbers its ids (index rebuilt, migration) lists every old message as new;
// an old reply delivered again (a replay) is new to the listing as well. The Date and the
// request id keep both old.
TEST_F(HostilePop3, RenumberedIdsAndReplayedRepliesStayOld) {
    const QString request =
        QStringLiteral("vantrel-request.00112233445566778899aabbccddeeff@example.test");
    const QString earlier =
        QStringLiteral("vantrel-request.ffeeddccbbaa99887766554433221100@example.test");
    auto answering = [](const QString& data, const QString& id) {
        return QString(data).replace(QStringLiteral("\n\nok\n"),
                                     QStringLiteral("\nIn-Reply-To: <%1>\n\nok\n").arg(id));
    };
    set({{"messages", QJsonArray{message("u1", filler(1)), message("u2", reply(false))}}});
    const BaselineResult baseline = client_.RcvBaseline(pop3s());
    ASSERT_TRUE(baseline.ok()) << baseline.failure;
    PauseMailbox pause;
    pause.requestId = request;
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());

    // The ids renumbered: both messages are listed as new. The old reply stays old; so does
    // an old reply to an earlier request, delivered again with today's Date.
    set({{"messages", QJsonArray{message("v1", filler(1)), message("v2", reply(false)),
                                 message("v3", answering(reply(true, 3), earlier))}}});
    const PollResult renumbered = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(renumbered.ok()) << renumbered.failure;
    ASSERT_EQ(renumbered.entries.size(), 3);
    const ReplyCriteria c(kPhone, pause.baselineKnown, QDateTime::currentDateTime().addSecs(-30),
                          kUser, pop3s().server, request);
    EXPECT_EQ(findReply(renumbered.entries, c), -1) << "an old reply released";
    const ReplyJudgement judged = judgeReplies(renumbered.entries, c);
    EXPECT_EQ(judged.stale, 1);
    EXPECT_EQ(judged.elsewhere, 1);

    // The phone's reply to this request releases.
    set({{"messages", QJsonArray{message("v1", filler(1)), message("v2", reply(false)),
                                 message("v3", answering(reply(true, 3), earlier)),
                                 message("v4", answering(reply(true, 4), request))}}});
    const PollResult next = client_.RcvMail(pop3s(), pause);
    ASSERT_TRUE(next.ok()) << next.failure;
    const qsizetype found = findReply(next.entries, c);
    ASSERT_GE(found, 0);
    EXPECT_EQ(next.entries[found].uidl, QStringLiteral("v4"));
}

// --- a mail flood ---------------------------------------------------------------------------

// What a pause holds for its messages, counted as the heap bytes of their strings and lists.
qint64 heldBytes(const PauseMailbox& pause) {
    auto text = [](const QString& s) { return qint64(s.capacity()) * 2 + 32; };
    qint64 total = 0;
    for (auto it = pause.fetched.cbegin(); it != pause.fetched.cend(); ++it) {
        const MailboxEntry& e = it.value();
        total += qint64(sizeof(MailboxEntry)) + text(it.key()) + text(e.uidl) +
                 text(e.fromAddress) + text(e.subject);
        for (const QString& id : e.threadIds)
            total += text(id);
        for (const AuthStamp& stamp : e.authStamps)
            total += qint64(sizeof(AuthStamp)) + text(stamp.authservId);
    }
    for (const QString& key : pause.baseline)
        total += text(key);
    for (const QString& key : pause.skipped)
        total += text(key);
    return total;
}

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// 4,000 messages, each with 16 fat Authentication-Results headers (their authserv-ids and
// properties the sender's), a fat References and a fat subject: the pause keeps a few fields
// and verdicts per message. Bound: 2 KiB per message (an id of at most 70 bytes, an address of
// at most 320 characters, a subject of at most 256, and the entry's fixed part).
TEST_F(HostilePop3, AMailFloodKeepsAFewFieldsPerMessage) {
    constexpr int kMessages = 4000;
    constexpr qint64 kBoundPerMessage = 2048;
    QString fat;
    for (int h = 0; h < 16; ++h)
        fat += QStringLiteral("Authentication-Results: relay%1-%2.example; spf=pass "
                              "smtp.mailfrom=%3@flood.example; dkim=pass header.d=flood.example "
                              "header.b=%3\n")
                   .arg(h)
                   .arg(QString(200, u'a'))
                   .arg(QString(400, u'x'));
    QString references = QStringLiteral("References:");
    for (int r = 0; r < 40; ++r)
        references += QStringLiteral(" <%1-%2@flood.example>").arg(QString(300, u'r')).arg(r);
    const QString subject = QStringLiteral("Subject: ") + QString(3000, u's') + u'\n';
    QJsonArray messages;
    for (int i = 1; i <= kMessages; ++i)
        messages.append(message(QStringLiteral("f%1").arg(i),
                                fat + references + u'\n' + subject +
                                    QStringLiteral("From: <flood%1%3@flood.example>\nDate: %2\n\n"
                                                   "x\n")
                                        .arg(i)
                                        .arg(rfcDate(QDateTime::currentDateTime()))
                                        .arg(QString(2000, u'l'))));
    set({{"messages", messages}, {"capa", QJsonArray{"TOP", "UIDL", "USER", "PIPELINING"}}});
    messages = {};
    PauseMailbox pause;
    pause.baselineKnown = true;
    malloc_trim(0); // what the test itself built above is not the poll's
    const qint64 residentBefore = residentKb();
    int polls = 0;
    qsizetype listed = 0;
    for (; polls < 20; ++polls) {
        const PollResult poll = client_.RcvMail(plain(), pause);
        ASSERT_TRUE(poll.ok()) << poll.failure;
        listed = poll.entries.size();
        if (poll.headersPending == 0)
            break;
    }
    ASSERT_EQ(listed, kMessages);
    ASSERT_EQ(pause.fetched.size(), kMessages);
    const qint64 held = heldBytes(pause);
    const qint64 residentGrowth = residentKb() - residentBefore;
    std::printf("mail flood: %d messages in %d polls, %lld bytes held in the pause (%lld per "
                "message), resident memory grew by %lld KiB\n",
                kMessages, polls + 1, static_cast<long long>(held),
                static_cast<long long>(held / kMessages), static_cast<long long>(residentGrowth));
    RecordProperty("heldBytes", static_cast<int>(held));
    RecordProperty("residentGrowthKiB", static_cast<int>(residentGrowth));
    EXPECT_LT(held, kMessages * kBoundPerMessage);
    for (const MailboxEntry& entry : pause.fetched) {
        EXPECT_TRUE(entry.authStamps.isEmpty());
        EXPECT_TRUE(entry.threadIds.isEmpty());
        EXPECT_LE(entry.subject.size(), 256);
        EXPECT_LE(entry.fromAddress.size(), 320);
        if (!entry.authStamps.isEmpty() || !entry.threadIds.isEmpty() ||
            entry.subject.size() > 256 || entry.fromAddress.size() > 320)
            break;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The headers themselves are 4,000 x 26 KiB: keeping them would be over 100 MiB.
    EXPECT_LT(residentGrowth, 48 * 1024) << "resident memory grew by " << residentGrowth << " KiB";
#endif
}

} // namespace
} // namespace vantrel
