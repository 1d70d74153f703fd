// The words of what a poll found: each notice names the server, carries its figures, says what
// it means for the pause, and puts the server's own words on a line of their own.
#include "app/texts/failure_texts.h"
#include "app/texts/notice_texts.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Checks the wording that noticeText and failureLine give to mailbox notices and failures. A table
// row pairs a MailNotice, built by with() or mailNotice(), with pieces of text that one
// parameterised test looks for from left to right, so a sentence may be reworded around them. Two
// plain tests cover what the table leaves out: the server's reply on a second line, and the two
// failures over message IDs.
const QString kPlace = QStringLiteral("pop.example.jp:995");

struct NoticeCase {
    const char* name;
    MailNotice notice;
    QStringList parts; // each must be in the first line, in this order
};

// GoogleTest finds this through the namespace of NoticeCase, so it has to stay beside the struct.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const NoticeCase& c, std::ostream* out) {
    *out << c.name;
}

// Sets the figures that are not passed to mailNotice(). A row gives those its sentence uses and
// leaves the others at their defaults; a row without a time thus carries -1 seconds, not 0.
MailNotice with(NoticeKind kind, quint32 message = 0, qint64 count = 0, int seconds = -1,
                SkipReason skip = SkipReason::None) {
    MailNotice notice = mailNotice(kind, kPlace, message);
    notice.count = count;
    notice.seconds = seconds;
    notice.skip = skip;
    return notice;
}

class NoticeWords : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeWords, NameTheServerAndCarryTheFigures) {
    const NoticeCase& c = GetParam();
    const QString text = texts::noticeText(c.notice);
    // No row of the table sets a detail, so the whole text has to be one line. A line break ends
    // the test here, before the pieces are looked for.
    ASSERT_FALSE(text.contains(u'\n')) << text.toStdString();
    qsizetype at = 0;
    for (const QString& part : c.parts) {
        const qsizetype found = text.indexOf(part, at);
        EXPECT_GE(found, 0) << part.toStdString() << " in " << text.toStdString();
        // The search goes on behind the piece just found, so order counts and pieces cannot
        // overlap: in LoginDelay the second "90" has to be a different one from the first. After a
        // miss the position stays, and the remaining pieces are still checked.
        at = found < 0 ? at : found + part.size();
    }
}

// For unidentified messages the count includes the one named by number: count 1 mentions no
// others, count 4 gives 4 - 1 = 3 others. The rows from Forged on call mailNotice() without a
// place, so they do not look for the server.
INSTANTIATE_TEST_SUITE_P(
    Table, NoticeWords,
    ::testing::Values(
        NoticeCase{"LacksUidl", with(NoticeKind::LacksUidl), {kPlace, "UIDL", "受信日時 (Date)"}},
        NoticeCase{"LacksTop", with(NoticeKind::LacksTop), {kPlace, "TOP", "RETR"}},
        NoticeCase{"DuplicateIds", with(NoticeKind::DuplicateIds), {kPlace, "同じ ID"}},
        NoticeCase{"LoginDelay",
                   with(NoticeKind::LoginDelay, 0, 0, 90),
                   {kPlace, "90 秒以上", "90 秒ごとに確認"}},
        NoticeCase{"LoginDelayRefused",
                   with(NoticeKind::LoginDelayRefused, 0, 0, 60),
                   {kPlace, "60 秒後", "パスワードの問題ではありません"}},
        NoticeCase{"HeadersNotRead",
                   with(NoticeKind::HeadersNotRead, 0, 3),
                   {kPlace, "3 回続けて", "確認できていません"}},
        NoticeCase{"OneUnidentified",
                   with(NoticeKind::UnidentifiedMessage, 7, 1),
                   {kPlace, "メッセージ 7 番は ID"}},
        NoticeCase{"ManyUnidentified",
                   with(NoticeKind::UnidentifiedMessage, 7, 4),
                   {kPlace, "メッセージ 7 番 (ほか 3 通)は"}},
        NoticeCase{"TooMany",
                   with(NoticeKind::TooManyMessages, 0, 300000),
                   {kPlace, "新しい 300000 通だけ"}},
        NoticeCase{"SkippedRefused",
                   with(NoticeKind::SkippedMessage, 2, 0, -1, SkipReason::HeaderRefused),
                   {kPlace, "メッセージ 2 番はサーバーがヘッダーを返さないため"}},
        NoticeCase{"SkippedTooLarge",
                   with(NoticeKind::SkippedMessage, 3, 0, -1, SkipReason::HeaderTooLarge),
                   {kPlace, "メッセージ 3 番はヘッダーが大きすぎるため"}},
        NoticeCase{"SkippedCut",
                   with(NoticeKind::SkippedMessage, 4, 0, -1, SkipReason::CutRepeatedly),
                   {kPlace, "メッセージ 4 番はヘッダーを読み取る途中で何度も通信が切れたため"}},
        NoticeCase{"Forged", mailNotice(NoticeKind::ForgedReply), {"成りすまし", "一時停止のまま"}},
        NoticeCase{"CannotTell",
                   mailNotice(NoticeKind::CannotTellReply),
                   {"読み取れず", "一時停止のまま"}},
        NoticeCase{"Stale", mailNotice(NoticeKind::StaleReply), {"日付", "一時停止のまま"}},
        NoticeCase{"OtherThread",
                   mailNotice(NoticeKind::OtherThreadReply),
                   {"別のメール", "一時停止のまま"}},
        NoticeCase{"UnknownStamp",
                   mailNotice(NoticeKind::UnknownStamp),
                   {"Authentication-Results", "見分けられません"}}),
    [](const ::testing::TestParamInfo<NoticeCase>& param) {
        // Becomes part of the test's name, so it must be unique in the table and made of letters,
        // digits and underscores.
        return std::string(param.param.name);
    });

// Can share the suite name with the table, because the table's tests run as Table/NoticeWords.
TEST(NoticeWords, TheServersWordsComeOnALineOfTheirOwn) {
    MailNotice notice = with(NoticeKind::SkippedMessage, 2, 0, -1, SkipReason::HeaderRefused);
    notice.detail = QStringLiteral("-ERR cannot read");
    const QStringList lines = texts::noticeText(notice).split(u'\n');
    // Ends the test before lines[1] is read if the reply did not get its own line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("サーバーの応答: -ERR cannot read"));
}

// The two kinds only a POP3 mailbox has read right under both of its steps.
TEST(MailboxFailureWords, SayWhatTheServerDoesWrong) {
    // The step must not change the sentence: the full text expected for noIds is the same in both
    // rounds.
    for (FailureStep step : {FailureStep::ListMailbox, FailureStep::PollMailbox}) {
        const Failure noIds{step, FailureKind::NoMessageIds, kPlace, {}, Remedy::None};
        const Failure sameIds{step, FailureKind::DuplicateMessageIds, kPlace, {}, Remedy::None};
        EXPECT_EQ(texts::failureLine(noIds),
                  QStringLiteral("メールボックスを確認できませんでした (POP3 サーバー "
                                 "pop.example.jp:995): "
                                 "サーバーがメッセージの ID (UIDL) を返しません。"));
        EXPECT_TRUE(texts::failureLine(sameIds).contains(QStringLiteral("同じ ID を複数")));
    }
}

} // namespace
} // namespace vantrel
