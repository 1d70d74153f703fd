// The window's words for kovel.ini: what a load found, why a save failed, and the words of the
// settings' failure kinds, as the message area shows them.
#include "app/texts/failure_texts.h"
#include "app/texts/settings_texts.h"
#include "settings/file_type.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace vantrel;

// GoogleTest finds PrintTo by argument-dependent lookup. QString lives in the global namespace, so
// this overload has to stand there too; inside the unnamed namespace below it would not be found,
// and a failed comparison would not show the text as a readable string.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// What number means depends on the kind: a size in bytes for FileTooLarge, a uid for NotOwnFile,
// mode bits for KeyOpenToOthers, a setting's index for BadValue, a FileType for NotRegularFile.
// The default -1 stands for no number. detail comes last, so a case that gives the system's words
// must spell out the -1 before them.
Failure failure(FailureStep step, FailureKind kind, const QString& place, Remedy remedy,
                int number = -1, const QString& detail = {}) {
    Failure f;
    f.step = step;
    f.kind = kind;
    f.place = place;
    f.remedy = remedy;
    f.number = number;
    f.detail = detail;
    return f;
}

// text is a callable so that the message is built inside the running test, not while the table is
// being registered. name becomes part of the GoogleTest name, so it must be unique and hold only
// letters, digits and underscores.
struct TextCase {
    const char* name;
    std::function<QString()> text;
    QString expected;
};

// Stands in the same namespace as TextCase so that lookup finds it; otherwise GoogleTest would
// fall back to dumping the struct's bytes as the parameter.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsTextTest : public ::testing::TestWithParam<TextCase> {};

// The whole text is compared, so separators, line breaks and the order of sentences all count. An
// expected value of {} is a null QString, which Qt compares equal to an empty one: the case
// expects silence.
TEST_P(SettingsTextTest, ReadsAsTheMessageAreaShowsIt) {
    EXPECT_EQ(GetParam().text(), GetParam().expected);
}

// Both cases built from this expect the sentence that the file is not overwritten until all
// settings are typed and a pause is made.
LoadResult unreadable(Failure f) {
    LoadResult r;
    r.status = LoadResult::Status::Unreadable;
    r.keepFile = true;
    r.failure = std::move(f);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTextTest,
    ::testing::Values(
        TextCase{"AllWell", [] { return texts::loadMessage(LoadResult{}, "kovel.ini"); }, {}},
        TextCase{"Missing",
                 [] {
                     LoadResult r;
                     r.status = LoadResult::Status::Missing;
                     return texts::loadMessage(r, "kovel.ini");
                 },
                 QStringLiteral("設定ファイル kovel.ini が見つかりません。設定を入力してください。"
                                "設定は一時停止したときに保存されます。")},
        TextCase{"TooLargeIsKeptUntilEveryValueIsTyped",
                 [] {
                     // 157286400 bytes is 150 MiB (150 × 1024 × 1024), printed unrounded beside
                     // the limit. The path in parentheses is the failure's own place, not the
                     // shorter name passed as the second argument.
                     return texts::loadMessage(
                         unreadable(failure(FailureStep::LoadSettings, FailureKind::FileTooLarge,
                                            "/home/u/kovel.ini", Remedy::ReplaceWithGoodFile,
                                            157286400)),
                         "kovel.ini");
                 },
                 QStringLiteral("設定ファイルを読み込めませんでした (/home/u/kovel.ini): ファイルが"
                                "大きすぎます (157286400 バイト、上限 64 KiB)。正しいファイルに置き"
                                "換えてください。全設定を入力して一時停止するまで、このファイルは"
                                "上書きしません。")},
        TextCase{"SystemWordsOnALineOfTheirOwn",
                 [] {
                     // The system's words come after everything else, behind the keep-file
                     // sentence and a line break, not directly after the reason they belong to.
                     return texts::loadMessage(
                         unreadable(failure(FailureStep::LoadSettings, FailureKind::AccessDenied,
                                            "kovel.ini", Remedy::CheckPermissions, -1,
                                            "Permission denied")),
                         "kovel.ini");
                 },
                 QStringLiteral("設定ファイルを読み込めませんでした (kovel.ini): 変更する権限があり"
                                "ません。アクセス権を確かめてください。全設定を入力して一時停止する"
                                "まで、このファイルは上書きしません。\nPermission denied")},
        TextCase{
            "ShortCp932AndAPasswordThatDidNotOpen",
            [] {
                // Three findings in one load. Each gets its own line in a fixed order: the
                // encoding, the missing lines, then the password.
                LoadResult r;
                r.status = LoadResult::Status::Short;
                r.linesRead = 3;
                // With codePage left alone, the text promises UTF-8 for the next save; compare the
                // next case, which sets it.
                r.readAsCp932 = true;
                // The mode is an octal literal, 416 in decimal. The message has to show it as
                // 0640, so formatting the number in base ten would fail here.
                r.passwordFailure =
                    failure(FailureStep::UnsealPassword, FailureKind::KeyOpenToOthers,
                            "/home/u/.config/vantrel/password.key", Remedy::RemoveKeyFile, 0640);
                return texts::loadMessage(r, "kovel.ini");
            },
            QStringLiteral("設定ファイル kovel.ini は Shift_JIS (Windows の文字コード) なので、"
                           "それで読み込みました。次の保存からは UTF-8 で書きます。\n"
                           "設定ファイル kovel.ini は 3 行しかありません (5 行必要です)。足りない"
                           "設定を入力してください。設定は一時停止したときに保存されます。\n"
                           "保存したパスワードを読めませんでした (/home/u/.config/vantrel/"
                           "password.key): 鍵ファイルがグループやほかのユーザーにも開かれた"
                           "アクセス権 (0640) になっています。鍵ファイルを消してから、パスワード"
                           "を入力し直してください。")},
        TextCase{
            "Cp932OnWindowsNamesTheCodePage",
            [] {
                // Only the encoding is reported, since the default status adds no text, as in
                // AllWell. Setting codePage changes both the name given to Shift_JIS and the
                // encoding announced for the next save: code page 1252 instead of UTF-8.
                LoadResult r;
                r.readAsCp932 = true;
                r.codePage = 1252;
                return texts::loadMessage(r, "kovel.ini");
            },
            QStringLiteral("設定ファイル kovel.ini は Shift_JIS (日本語の Windows の文字コード) "
                           "なので、それで読み込みました。次の保存からはこの PC の文字コード "
                           "(コードページ 1252) で書きます。")},
        TextCase{
            "FullDiskLeavesTheOldFile",
            [] {
                SaveResult s;
                s.failure = failure(FailureStep::SaveSettings, FailureKind::DiskFull, "kovel.ini",
                                    Remedy::FreeDiskSpace, -1, "No space left on device");
                // This flag brings the sentence that the original file is unchanged. The failed
                // saves below leave it unset and expect no such sentence.
                s.oldFileKept = true;
                return texts::saveMessage(s, "kovel.ini");
            },
            QStringLiteral("設定を保存できませんでした (kovel.ini): ディスクに空きがありません。"
                           "ディスクの空きを作ってください。元のファイルはそのままです。\n"
                           "No space left on device")},
        TextCase{"ASealThatFailedSaysTheFileWasNotSaved",
                 [] {
                     SaveResult s;
                     // The step decides the shape: for SealPassword the text first says that
                     // kovel.ini was not saved, then gives the sealing failure with the key file's
                     // path. The number is printed as a decimal uid.
                     s.failure = failure(FailureStep::SealPassword, FailureKind::NotOwnFile,
                                         "/k/password.key", Remedy::RemoveKeyFile, 65534);
                     return texts::saveMessage(s, "kovel.ini");
                 },
                 QStringLiteral("設定を保存できませんでした (kovel.ini)。パスワードを保護できません"
                                "でした (/k/password.key): ほかのユーザー (uid 65534) のファイル"
                                "またはリンクなので使いません。鍵ファイルを消してから、パスワードを"
                                "入力し直してください。")},
        TextCase{
            "AValueThatCannotBeOneLineNamesItsBox",
            [] {
                SaveResult s;
                // The number picks the box to name: kPassword comes out as 「パスワード」.
                s.failure = failure(FailureStep::SaveSettings, FailureKind::BadValue, "kovel.ini",
                                    Remedy::CheckTypedValues, kPassword);
                return texts::saveMessage(s, "kovel.ini");
            },
            QStringLiteral("設定を保存できませんでした (kovel.ini): 「パスワード」に改行がある"
                           "か、1024 文字より長くなっています。入力した設定を確かめてください。")},
        TextCase{"AReplacedLinkIsToldWithItsTarget",
                 [] {
                     // No failure is set, so this is a save that went through with something to
                     // tell, and no failure headline appears.
                     SaveResult s;
                     s.linkReplaced = true;
                     s.linkTarget = "/elsewhere.ini";
                     return texts::saveMessage(s, "kovel.ini");
                 },
                 QStringLiteral("設定ファイル kovel.ini はシンボリックリンクでした (リンク先 "
                                "/elsewhere.ini)。リンク先には書き込まず、リンクを通常のファイルに"
                                "置き換えて保存しました。")},
        TextCase{"APlainSaveSaysNothing", [] { return texts::saveMessage({}, "kovel.ini"); }, {}}),
    [](const ::testing::TestParamInfo<TextCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// Each file type a refused path can be is told apart: the FIFO case and the device case each
// say what stands there.
TEST(SettingsKindWords, EachFileTypeHasItsOwnSentence) {
    std::set<QString> seen;
    // The list is written by hand, so a new FileType is checked only once it is added here.
    for (FileType type : {FileType::Other, FileType::Directory, FileType::Fifo, FileType::Device,
                          FileType::Socket, FileType::Link}) {
        const QString reason =
            texts::failureWords(failure(FailureStep::LoadSettings, FailureKind::NotRegularFile,
                                        "kovel.ini", Remedy::RemoveOrRename, int(type)))
                .reason;
        EXPECT_FALSE(reason.isEmpty());
        // insert().second is false when the sentence is already in the set, so two types sharing
        // one wording fail.
        EXPECT_TRUE(seen.insert(reason).second) << reason.toStdString();
    }
    // Distinct sentences alone would still pass if two types had theirs swapped; this ties the
    // FIFO wording to its type.
    EXPECT_TRUE(texts::failureWords(failure(FailureStep::LoadSettings, FailureKind::NotRegularFile,
                                            "kovel.ini", Remedy::None, int(FileType::Fifo)))
                    .reason.contains(QStringLiteral("FIFO")));
}

// Every kind and remedy the settings bring has words of its own, for every step that carries it.
TEST(SettingsKindWords, EveryKindAndRemedyIsWordedOnce) {
    // Also listed by hand: a kind left out goes unchecked.
    const FailureKind kinds[] = {FailureKind::FileMissing,        FailureKind::FileUnreadable,
                                 FailureKind::AccessDenied,       FailureKind::DiskFull,
                                 FailureKind::FileLocked,         FailureKind::KeyUnavailable,
                                 FailureKind::NotRegularFile,     FailureKind::NotOwnFile,
                                 FailureKind::FileTooLarge,       FailureKind::NotText,
                                 FailureKind::ReadOnlyFile,       FailureKind::ReadOnlyDisk,
                                 FailureKind::WriteFailed,        FailureKind::BadValue,
                                 FailureKind::NotEncodable,       FailureKind::KeyOpenToOthers,
                                 FailureKind::SealedValueDamaged, FailureKind::UnknownSealedForm};
    std::set<QString> reasons;
    for (FailureKind kind : kinds) {
        // No number is passed, so kinds that normally print one, such as FileTooLarge, must still
        // give a distinct, non-empty reason without it.
        const QString reason =
            texts::failureWords(failure(FailureStep::SaveSettings, kind, "kovel.ini", Remedy::None))
                .reason;
        EXPECT_FALSE(reason.isEmpty()) << int(kind);
        EXPECT_TRUE(reasons.insert(reason).second) << reason.toStdString();
    }
    // Remedy::FixTheBox cannot simply join this list, because failure() sets no box for it to
    // name.
    const Remedy remedies[] = {Remedy::ReplaceWithGoodFile, Remedy::RemoveOrRename,
                               Remedy::RemoveKeyFile,       Remedy::AllowWriting,
                               Remedy::StartElsewhere,      Remedy::CheckPermissions,
                               Remedy::CheckTypedValues,    Remedy::CloseOtherProgram,
                               Remedy::SignInAgain,         Remedy::CheckDisk};
    std::set<QString> told;
    for (Remedy remedy : remedies) {
        // Step and kind stay fixed so that only the remedy can make the words differ.
        const QString words =
            texts::failureWords(failure(FailureStep::LoadSettings, FailureKind::FileUnreadable,
                                        "kovel.ini", remedy))
                .remedy;
        EXPECT_FALSE(words.isEmpty()) << int(remedy);
        EXPECT_TRUE(told.insert(words).second) << words.toStdString();
    }
    // Headlines need only exist here; unlike reasons and remedies, they are not compared with one
    // another.
    for (FailureStep step : {FailureStep::LoadSettings, FailureStep::SaveSettings,
                             FailureStep::SealPassword, FailureStep::UnsealPassword})
        EXPECT_FALSE(texts::failureWords(failure(step, FailureKind::FileMissing, "x", Remedy::None))
                         .headline.isEmpty());
}

} // namespace
