// The message area's words for the printer and the help page, case by case, as whole texts: what
// failed and where, why, what to do, what became of the pause, and the peer's own words last.
#include "app/texts/printer_texts.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <ostream>

namespace vantrel::texts {
namespace {

// Pins the exact texts of printerFailureText, stoppedAtStartNotice and helpFailureText, down to
// line breaks and punctuation, so a change of wording has to be made here as well. held() and
// refused() build the inputs; the table sends results of refused() through one parameterised test,
// while the notice at start and the help page have plain tests. The name and the time below are
// written out literally in the expected texts, so changing either means changing those too.
const QString kName = QStringLiteral("事務所");
// Written in local time, as the window shows it.
const QDateTime kSince = QDateTime(QDate(2026, 12, 24), QTime(12, 0)).toUTC();

// A queue stopped by someone else. With an empty since the text has no date, and with empty words
// it says that no reason is given; HeldByOtherSinceOurPause relies on both.
QueueState held(const QString& words, const QDateTime& since, ReleaseHint hint) {
    return {QueueCondition::StoppedByOther, words, since, hint, {}};
}

// The last two parameters have defaults because few rows need them: pauseOver for a wait that has
// ended, state for a queue held by someone else.
PrinterResult refused(FailureStep step, FailureKind kind, Remedy remedy, const QString& detail,
                      bool pauseOver = false, QueueState state = {}) {
    PrinterResult result;
    result.printerName = kName;
    // Without a default printer there is no name to show in brackets after the failed step, so the
    // subject stays empty, even though printerName is set in every result.
    result.failure = {step, kind, kind == FailureKind::NoDefaultPrinter ? QString() : kName, detail,
                      remedy};
    // Chooses the ending after a failed resume: false says the pause stays and the resume will be
    // tried again (NoManageRightAtResume), true says the wait for a reply is over
    // (HeldByOtherSinceOurPause, GoneSinceOurPause).
    result.pauseOver = pauseOver;
    result.state = std::move(state);
    return result;
}

struct PrinterCase {
    const char* name;
    PrinterResult result;
    // The complete message, so a line too many fails the test just as a missing one does.
    QString text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PrinterCase& c, std::ostream* os) {
    *os << c.name;
}

class PrinterFailureText : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(PrinterFailureText, IsWordedWhole) {
    // Compared as UTF-8 std::string, which GoogleTest prints as readable text when the two differ.
    EXPECT_EQ(printerFailureText(GetParam().result).toStdString(), GetParam().text.toStdString());
}

// The peer's words come last and unchanged, except for a held queue. HeldByOtherAtPause passes
// "maintenance:\n toner" both as detail and in the state, yet the text shows it once, as the
// reason for the stop, with the line break and space folded into one space: "maintenance: toner".
// The two held rows also differ in their release hint: CupsEnable gives a command with the queue's
// name in it, PrintersAndScanners gives steps through the settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterFailureText,
    ::testing::Values(
        PrinterCase{"NoDefault",
                    refused(FailureStep::FindDefaultPrinter, FailureKind::NoDefaultPrinter,
                            Remedy::ChooseDefaultPrinter, {}),
                    QStringLiteral("既定のプリンタを調べられませんでした: 既定のプリンタが見つかり"
                                   "ません。プリンタの設定で既定のプリンタを選んでください。\n"
                                   "一時停止も携帯へのメールもしていません。")},
        PrinterCase{
            "CupsDownAtPause",
            refused(FailureStep::PausePrinter, FailureKind::SpoolerUnavailable, Remedy::StartCups,
                    QStringLiteral("/run/cups/cups.sock: No such file or directory")),
            QStringLiteral("プリンタを一時停止できませんでした (事務所): 印刷サービスに接続できま"
                           "せん。CUPS が動いているか確認してください (systemctl status cups)。\n"
                           "一時停止も携帯へのメールもしていません。\n"
                           "/run/cups/cups.sock: No such file or directory")},
        PrinterCase{"NotInLpadmin",
                    refused(FailureStep::PausePrinter, FailureKind::AccessDenied,
                            Remedy::JoinPrinterAdminGroup, QStringLiteral("Forbidden")),
                    QStringLiteral("プリンタを一時停止できませんでした (事務所): 変更する権限があり"
                                   "ません。プリンタを管理できるグループ (Debian では lpadmin) に"
                                   "ユーザーを追加し、ログインし直してください (sudo usermod -aG "
                                   "lpadmin $USER)。\n一時停止も携帯へのメールもしていません。\n"
                                   "Forbidden")},
        PrinterCase{"NoManageRightAtResume",
                    refused(FailureStep::ResumePrinter, FailureKind::AccessDenied,
                            Remedy::GrantManagePrinter,
                            QStringLiteral("5: アクセスが拒否されました")),
                    QStringLiteral("プリンタを再開できませんでした (事務所): 変更する権限がありませ"
                                   "ん。プリンタのプロパティの「セキュリティ」タブで、このユーザー"
                                   "に「プリンターの管理」の許可を与えるよう管理者に頼んでくださ"
                                   "い。\n一時停止のままです。ボタンか次の受信確認でもう一度試しま"
                                   "す。\n5: アクセスが拒否されました")},
        PrinterCase{
            "HeldByOtherAtPause",
            refused(FailureStep::PausePrinter, FailureKind::PrinterHeldByOther, Remedy::None,
                    QStringLiteral("maintenance:\n toner"), false,
                    held(QStringLiteral("maintenance:\n toner"), kSince, ReleaseHint::CupsEnable)),
            QStringLiteral("プリンタを一時停止できませんでした (事務所): プリンタは別の人ま"
                           "たはプログラムが止めています。\n2026/12/24 12:00 から停止して"
                           "います。Vantrel では解除しないので、一時停止も携帯へのメールも"
                           "していません。\n端末で再開するには: cupsenable 事務所\n停止の"
                           "理由: maintenance: toner")},
        PrinterCase{"HeldByOtherSinceOurPause",
                    refused(FailureStep::ResumePrinter, FailureKind::PrinterHeldByOther,
                            Remedy::None, {}, true, held({}, {}, ReleaseHint::PrintersAndScanners)),
                    QStringLiteral("プリンタを再開できませんでした (事務所): プリンタは別の人または"
                                   "プログラムが止めています。\nVantrel では解除しないので、再開せ"
                                   "ずに返信の待ち受けを終えました。\n手で再開するには:「設定」の"
                                   "「プリンターとスキャナー」で「事務所」のキューを開き、「一時停"
                                   "止」を外します。\n停止の理由は示されていません")},
        PrinterCase{"GoneSinceOurPause",
                    refused(FailureStep::ResumePrinter, FailureKind::PrinterMissing,
                            Remedy::ChooseDefaultPrinter, {}, true),
                    QStringLiteral("プリンタを再開できませんでした (事務所): プリンタが見つかりませ"
                                   "ん。プリンタの設定で既定のプリンタを選んでください。\n再開する"
                                   "ものがないので、返信の待ち受けを終えました。")},
        PrinterCase{"NotRecorded",
                    refused(FailureStep::PausePrinter, FailureKind::PauseNotRecorded, Remedy::None,
                            QStringLiteral("C:\\Users\\u\\AppData\\Local\\vantrel")),
                    QStringLiteral("プリンタを一時停止できませんでした (事務所): 一時停止を "
                                   "Vantrel のものとして記録できません。\n一時停止も携帯へのメール"
                                   "もしていません。\nC:\\Users\\u\\AppData\\Local\\vantrel")}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StoppedAtStartNotice, SaysWhoseStopSinceWhenAndHowToReleaseIt) {
    // Our own stop gets the date, the way to resume by a new request, and the hint as a command on
    // a second line.
    EXPECT_EQ(stoppedAtStartNotice(
                  kName, {QueueCondition::StoppedByUs, {}, kSince, ReleaseHint::CupsEnable, {}}),
              QStringLiteral("プリンタ「事務所」は、前に Vantrel が一時停止したままです (2026/12/"
                             "24 12:00 から)。「一　時　停　止」で依頼を送り直すと、その返信で再開"
                             "します。\n端末で再開するには: cupsenable 事務所"));
    // For someone else's stop the reason stands in the same brackets as the date.
    // ReleaseHint::None adds no second line.
    EXPECT_EQ(stoppedAtStartNotice(kName, held(QStringLiteral("toner"), kSince, ReleaseHint::None)),
              QStringLiteral("プリンタ「事務所」は Vantrel 以外 (管理者など) が停止しています "
                             "(2026/12/24 12:00 から、理由: toner)。Vantrel では解除しません。"));
    // An unreadable state is worded from the failure inside it. The CupsEnable hint is set on
    // purpose here and must not show up, since nothing is known to be stopped.
    EXPECT_EQ(
        stoppedAtStartNotice(kName, {QueueCondition::Unknown,
                                     {},
                                     {},
                                     ReleaseHint::CupsEnable,
                                     {FailureStep::ReadPrinterState, FailureKind::BadReply, kName,
                                      QStringLiteral("no printer-state"), Remedy::TryLater}}),
        QStringLiteral("プリンタの状態を読めませんでした (事務所): サーバーの応答を読み取れ"
                       "ません。しばらくしてからもう一度試してください。\nno printer-state"));
    // A running or missing queue gives no notice, even with a date and a hint filled in. A null
    // QString equals an empty one, so either passes.
    for (const QueueCondition quiet : {QueueCondition::Running, QueueCondition::Missing})
        EXPECT_EQ(stoppedAtStartNotice(kName, {quiet, {}, kSince, ReleaseHint::CupsEnable, {}}),
                  QString());
}

TEST(HelpFailureText, PutsThePageOnALineOfItsOwn) {
    const QString page = QStringLiteral("/usr/share/vantrel/index.html");
    // number is set apart from the braces, which end at the remedy. It holds an exit code or a
    // count of seconds, depending on the kind.
    const auto help = [&page](FailureKind kind, Remedy remedy, const QString& detail, int number) {
        Failure failure{FailureStep::OpenHelp, kind, page, detail, remedy};
        failure.number = number;
        return helpFailureText(failure);
    };
    // Starts with its own line break, so it can be joined straight to the sentence, and ends with
    // the page without one; a detail has to bring its own.
    const QString byHand = QStringLiteral("\n次のファイルをブラウザで開いてください:\n") + page;
    EXPECT_EQ(help(FailureKind::NoBrowser, Remedy::OpenHelpByHand,
                   QStringLiteral("xdg-open: no method available for opening"), -1),
              QStringLiteral("ヘルプを開けませんでした: 既定のブラウザが見つかりません。") +
                  byHand + QStringLiteral("\nxdg-open: no method available for opening"));
    // The number 29 appears twice: in the sentence from number, and in the last line from the
    // detail.
    EXPECT_EQ(help(FailureKind::BrowserFailed, Remedy::OpenHelpByHand,
                   QStringLiteral("ShellExecute: 29"), 29),
              QStringLiteral("ヘルプを開けませんでした: ブラウザを開く処理が失敗しました (コード "
                             "29)。") +
                  byHand + QStringLiteral("\nShellExecute: 29"));
    // With -1 the bracket with the code is left out, and without a detail the text ends at the
    // page, with no empty line after it.
    EXPECT_EQ(help(FailureKind::BrowserFailed, Remedy::OpenHelpByHand, {}, -1),
              QStringLiteral("ヘルプを開けませんでした: ブラウザを開く処理が失敗しました。") +
                  byHand);
    // Here the number is the seconds waited, so 15 turns up as a time and not as a code.
    EXPECT_EQ(help(FailureKind::BrowserNoAnswer, Remedy::OpenHelpByHand, {}, 15),
              QStringLiteral("ヘルプを開けませんでした: ページが開いたか確かめられません (15 秒た"
                             "ってもブラウザから応答がありません)。") +
                  byHand);
    // A missing file cannot be opened by hand, so the page follows the reason directly and the
    // advice to reinstall comes after it.
    EXPECT_EQ(help(FailureKind::FileMissing, Remedy::Reinstall, {}, -1),
              QStringLiteral("ヘルプを開けませんでした: ファイルがありません。\n") + page +
                  QStringLiteral("\nVantrel をインストールし直してください。"));
}

} // namespace
} // namespace vantrel::texts
