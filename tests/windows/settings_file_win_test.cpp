// kovel.ini on Windows: in the ANSI code page, which is CP932 on a Japanese PC (the tests run
// under a Japanese locale), with the password sealed by DPAPI.
#include "settings/dpapi_password_sealer.h"
#include "settings/settings_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace vantrel;

namespace {

using Status = LoadResult::Status;

// "ポップ", "太郎", "①～" (a Windows extension and the Windows wave dash), in CP932.
const QByteArray kPopCp932("\x83\x7c\x83\x62\x83\x76");
const QByteArray kTaroCp932("\x91\xbe\x98\x59");
const QByteArray kExtrasCp932("\x87\x40\x81\x60");

// The marker keeps a file that cannot be opened from passing for an empty one in a comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Each test gets its own temporary folder, so no kovel.ini is carried over from one test to the
// next.
class SettingsFileWin : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a wrong locale gives this
        // message and not a row of mismatched texts.
        ASSERT_EQ(GetACP(), 932u) << "the tests need a Japanese ANSI code page";
        ASSERT_TRUE(dir.isValid());
    }
    QString iniPath() const { return dir.filePath(QStringLiteral("kovel.ini")); }
    // Without the Text flag the bytes go to disk as given, CR LF included. The file is closed on
    // return, so a load that follows sees all of it. A failed assertion leaves only this function,
    // not the calling test.
    void write(const QByteArray& bytes) {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The order of these three matters: members are built from top to bottom, and settings needs
    // the folder's path and the sealer.
    QTemporaryDir dir;
    DpapiPasswordSealer sealer;
    SettingsFile settings{iniPath(), sealer};
};

TEST_F(SettingsFileWin, AFileWrittenOnAJapanesePcLoadsUnchanged) {
    // One value per line, in the order POP server, SMTP server, account, password, mobile address.
    // The password here is not sealed and is expected back as it stands.
    write(kPopCp932 + "\r\nsmtp.example.jp\r\n" + kTaroCp932 + "\r\nplain\r\n" + kExtrasCp932 +
          "\r\n");
    const LoadResult loaded = settings.load();
    EXPECT_EQ(loaded.status, Status::Ok) << int(loaded.failure.kind);
    EXPECT_FALSE(loaded.readAsCp932); // it is this PC's own code page, not a foreign file
    EXPECT_EQ(loaded.texts[kPopServer], QStringLiteral("ポップ"));
    EXPECT_EQ(loaded.texts[kSmtpServer], QStringLiteral("smtp.example.jp"));
    EXPECT_EQ(loaded.texts[kAccount], QStringLiteral("太郎"));
    EXPECT_EQ(loaded.texts[kPassword], QStringLiteral("plain"));
    EXPECT_EQ(loaded.texts[kMobileAddress], QStringLiteral("①～"));
}

TEST_F(SettingsFileWin, SavesInTheCodePageWithTheSealedPasswordAndLoadsItBack) {
    const SettingTexts texts{QStringLiteral("ポップ"), QStringLiteral("smtp.example.jp"),
                             QStringLiteral("太郎"), QStringLiteral("秘密"), QStringLiteral("①～")};
    const SaveResult saved = settings.save(texts);
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    // Splitting at LF leaves the CR on each line, which is why the comparisons below add it.
    const QList<QByteArray> lines = readAll(iniPath()).split('\n');
    ASSERT_EQ(lines.size(), 6); // five CR LF lines and nothing after the last
    EXPECT_EQ(lines[0], kPopCp932 + "\r");
    EXPECT_EQ(lines[2], kTaroCp932 + "\r");
    // Only the prefix is compared, because DPAPI gives a different blob each time it seals the
    // same password; the load below checks the content.
    EXPECT_TRUE(lines[3].startsWith("vantrel-sealed:dpapi1:")) << lines[3].toStdString();
    EXPECT_EQ(lines[4], kExtrasCp932 + "\r");
    EXPECT_TRUE(lines[5].isEmpty());

    const LoadResult loaded = settings.load();
    EXPECT_EQ(loaded.status, Status::Ok) << int(loaded.failure.kind);
    EXPECT_EQ(loaded.texts, texts);
}

TEST_F(SettingsFileWin, ACharacterTheCodePageLacksIsRefusedAndTheOldFileKept) {
    // Five lines, only the first with text, so that any rewrite by the failed save would show in
    // the byte comparison at the end.
    write("old\r\n\r\n\r\n\r\n\r\n");
    // Hangul has no form in CP932; written, it would come back as '?'.
    const SaveResult saved = settings.save(
        {QStringLiteral("pop"), QStringLiteral("smtp"), QStringLiteral("한국"), {}, {}});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
    EXPECT_EQ(saved.failure.kind, FailureKind::NotEncodable);
    // The failure carries the number of the code page that lacks the character.
    EXPECT_EQ(saved.failure.number, 932);
    EXPECT_EQ(readAll(iniPath()), QByteArray("old\r\n\r\n\r\n\r\n\r\n"));
}

TEST_F(SettingsFileWin, APasswordSealedOnLinuxAsksForThePasswordAgain) {
    write("pop\r\nsmtp\r\nacc\r\nvantrel-sealed:v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\r\n"
          "mob\r\n");
    const LoadResult loaded = settings.load();
    // The unsealable password has a failure of its own, apart from the load's general one, and its
    // text comes back empty rather than as the sealed line.
    EXPECT_TRUE(loaded.passwordUnsealable());
    EXPECT_TRUE(loaded.texts[kPassword].isEmpty());
    EXPECT_EQ(loaded.passwordFailure.step, FailureStep::UnsealPassword);
    EXPECT_EQ(loaded.passwordFailure.kind, FailureKind::UnknownSealedForm);
    EXPECT_EQ(loaded.passwordFailure.remedy, Remedy::RetypePassword);
}

} // namespace
