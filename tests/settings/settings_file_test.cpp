// kovel.ini: the five-line format, sealing of line 4, and saves that fail without harm.
#include "settings/file_type.h"
#include "settings/settings_file.h"
#include "settings/sodium_password_sealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vantrel;

// Readable failure output for QString and the arrays of them.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Status = LoadResult::Status;

// An open failure gives a marker text instead of empty bytes, so a comparison with the expected
// content fails readably and an absent file is never taken for an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// The ASSERT checks leave only this helper; the calling test records the failure and goes on. The
// QFile closes at the end of the scope, so the bytes are in the file before the caller loads or
// saves.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Splitting at LF leaves one empty piece behind the last LF: "a\r\nb\r\n" gives "a\r", "b\r" and
// "", the last piece is dropped and each CR is cut off, so "a" and "b" remain. The checks are not
// fatal, so callers still test the number of lines before they index the list.
QList<QByteArray> crlfLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line must end with CR LF";
    lines.removeLast();
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r'));
        line.chop(1);
    }
    return lines;
}

// Each test gets its own directory for kovel.ini and its own configuration directory for the key.
class SettingsFileTest : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME has to be set before defaultKeyPath() is asked, or the key would land
    // outside this test's own directory and keyPath() would look in the wrong place. The sealer
    // comes before the SettingsFile, which is built on it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        sealer = std::make_unique<SodiumPasswordSealer>(SodiumPasswordSealer::defaultKeyPath());
        settings = std::make_unique<SettingsFile>(iniPath(), *sealer);
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("kovel.ini")); }
    QString keyPath() const { return config.filePath(QStringLiteral("vantrel/password.key")); }
    // Hidden names are listed too, so a temporary file whose name starts with a dot would show up
    // here.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QTemporaryDir config;
    // Members are destroyed in reverse order: settings goes before the sealer it was built on, and
    // both go before the two temporary directories are removed.
    std::unique_ptr<SodiumPasswordSealer> sealer;
    std::unique_ptr<SettingsFile> settings;
};

// ---- Reading the format --------------------------------------------------------------------

struct ReadCase {
    const char* name;
    QByteArray bytes;
    Status status;
    // Counts the lines taken into the boxes, so it stays at 5 for a file with seven lines and is 0
    // for an empty file.
    int linesRead;
    // Boxes a case does not list are expected to be empty, so {} stands for five empty texts.
    SettingTexts texts;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsReadTest : public SettingsFileTest, public ::testing::WithParamInterface<ReadCase> {};

// The file is written as raw bytes, without a save, so line ends that save() does not produce can
// be tested. Comparing box by box names the line that differs. Status Short still counts as ok(),
// because the lines that are there were read.
TEST_P(SettingsReadTest, ReadsLinesByTheLineEndRules) {
    const ReadCase& c = GetParam();
    writeAll(iniPath(), c.bytes);
    const LoadResult result = settings->load();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.linesRead, c.linesRead);
    for (int i = 0; i < kSettingCount; ++i)
        EXPECT_EQ(result.texts[i], c.texts[i]) << "line " << i + 1;
    EXPECT_FALSE(result.passwordUnsealable());
    EXPECT_TRUE(result.ok()) << "a short file is no failure";
    EXPECT_FALSE(result.keepFile);
    EXPECT_EQ(readAll(iniPath()), c.bytes) << "loading never writes";
}

// The value fills offsets 0 to 4094, so its CR sits at offset 4095 and the LF at 4096: a read of
// 4096 bytes ends between the two.
const QString kLongValue(4095, u'x'); // puts the CR LF of line 1 across the reader's chunk border

// Any run of CRs directly before an LF is one line end, while CRs with no LF behind them each end
// a line: "pop\r\r\nsmtp" is two lines, "pop\r\rsmtp" is three with an empty one between. A line
// end at the end of the file starts no further line, so "pw\r\n" as the fourth line leaves the
// file Short. In BlanksAreKept the literal is split before "acc" because the \x80 escape would
// otherwise swallow those letters as hex digits, and the garbage case needs QByteArrayLiteral
// because a plain C string would end at its NUL.
INSTANTIATE_TEST_SUITE_P(
    Format, SettingsReadTest,
    ::testing::Values(
        ReadCase{"ExactlyFive",
                 "pop\r\nsmtp\r\nacc\r\npw\r\nmob\r\n",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        ReadCase{"MoreThanFiveKeepsTheFirstFive",
                 "pop\r\nsmtp\r\nacc\r\npw\r\nmob\r\nsixth\r\nseventh\r\n",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        ReadCase{"FifthLineWithoutLineEnd",
                 "pop\r\nsmtp\r\nacc\r\npw\r\nmob",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        ReadCase{"FifthLineEndsInCrAlone",
                 "pop\r\nsmtp\r\nacc\r\npw\r\nmob\r",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        ReadCase{"CrAloneEndsALine",
                 "pop\rsmtp\r\nacc\rpw\rmob\r",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        // A CR LF file converted once more by a text-mode copy: each CR CR LF is one line end.
        ReadCase{"CrCrLfLineEnds",
                 "pop\r\r\nsmtp\r\r\nacc\r\r\n\r\r\nmob\r\r\n",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "", "mob"}},
        ReadCase{"CrCrWithoutLfAreTwoLineEnds",
                 "pop\r\rsmtp\r\nacc\r\npw\r\n",
                 Status::Ok,
                 5,
                 {"pop", "", "smtp", "acc", "pw"}},
        ReadCase{"MixedLineEnds",
                 "pop\nsmtp\r\nacc\r\r\r\npw\rmob\n",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        ReadCase{"EmptyLinesAreEmptyBoxes", "\r\n\r\n\r\n\r\n\r\n", Status::Ok, 5, {}},
        ReadCase{"BlanksAreKept",
                 " pop \r\n\tsmtp\t\r\n\xe3\x80\x80"
                 "acc\r\n pw\r\nmob \r\n",
                 Status::Ok,
                 5,
                 {" pop ", "\tsmtp\t", QStringLiteral("　acc"), " pw", "mob "}},
        ReadCase{
            "LocaleEncoding",
            "\xe3\x83\x9d\xe3\x83\x83\xe3\x83\x97\r\nsmtp\r\n\xe5\xa4\xaa\xe9\x83\x8e\r\npw\r\n"
            "mob\r\n",
            Status::Ok,
            5,
            {QStringLiteral("ポップ"), "smtp", QStringLiteral("太郎"), "pw", "mob"}},
        ReadCase{"LinesAfterTheFifthAreNotRead",
                 QByteArrayLiteral("pop\r\nsmtp\r\nacc\r\npw\r\nmob\r\n\xff\xfe\xff\0garbage"),
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "pw", "mob"}},
        ReadCase{"LineEndAcrossAChunkBorder",
                 kLongValue.toLatin1() + "\r\nsmtp\r\nacc\r\npw\r\nmob\r\n",
                 Status::Ok,
                 5,
                 {kLongValue, "smtp", "acc", "pw", "mob"}},
        ReadCase{"FourLinesIsShort",
                 "pop\r\nsmtp\r\nacc\r\npw\r\n",
                 Status::Short,
                 4,
                 {"pop", "smtp", "acc", "pw", ""}},
        // As any Linux editor saves it.
        ReadCase{"LfLineEnds",
                 "pop\nsmtp\nacc\n\nmob\n",
                 Status::Ok,
                 5,
                 {"pop", "smtp", "acc", "", "mob"}},
        ReadCase{"LfLineEndsFourLinesIsShort",
                 "pop\nsmtp\nacc\npw",
                 Status::Short,
                 4,
                 {"pop", "smtp", "acc", "pw", ""}},
        ReadCase{"EmptyFileIsShort", "", Status::Short, 0, {}}),
    [](const ::testing::TestParamInfo<ReadCase>& caseInfo) {
        // The name becomes part of the test's name, so each case needs a unique one made of
        // letters and digits only.
        return std::string(caseInfo.param.name);
    });

// Loading before the first save is the normal first start: it must create neither kovel.ini nor
// the key file.
TEST_F(SettingsFileTest, MissingFileSaysSoAndWritesNothing) {
    const LoadResult result = settings->load();
    EXPECT_EQ(result.status, Status::Missing);
    EXPECT_EQ(result.linesRead, 0);
    for (const QString& text : result.texts)
        EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(result.ok()) << "a missing file is no failure";
    EXPECT_FALSE(result.keepFile) << "there is nothing to keep";
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
}

// A directory under the file's name cannot be read as a file even by root, whom missing read
// permission would not stop. The failure's number carries the type that was found, and keepFile is
// set, unlike for a missing file.
TEST_F(SettingsFileTest, UnreadableFileSaysWhy) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("kovel.ini")));
    const LoadResult result = settings->load();
    EXPECT_EQ(result.status, Status::Unreadable);
    EXPECT_TRUE(result.keepFile);
    EXPECT_EQ(result.failure.step, FailureStep::LoadSettings);
    EXPECT_EQ(result.failure.kind, FailureKind::NotRegularFile);
    EXPECT_EQ(result.failure.number, static_cast<int>(FileType::Directory));
    EXPECT_EQ(result.failure.place, iniPath());
}

// ---- Writing the format --------------------------------------------------------------------

struct WriteCase {
    const char* name;
    SettingTexts texts; // the password stays empty so the bytes can be compared whole
    QByteArray bytes;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsWriteTest : public SettingsFileTest,
                          public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWriteTest, WritesFiveCrLfLines) {
    const WriteCase& c = GetParam();
    const SaveResult saved = settings->save(c.texts);
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    EXPECT_EQ(readAll(iniPath()), c.bytes);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kovel.ini")}) << "no temporary file is left";

    const LoadResult loaded = settings->load();
    EXPECT_EQ(loaded.status, Status::Ok);
    EXPECT_EQ(loaded.texts, c.texts);
}

// AllEmpty is the smallest file a save writes: five bare line ends, ten bytes. It loads as Ok and
// not as Short, since the lines are counted and not the filled boxes.
INSTANTIATE_TEST_SUITE_P(
    Format, SettingsWriteTest,
    ::testing::Values(
        WriteCase{"Plain", {"pop", "smtp", "acc", "", "mob"}, "pop\r\nsmtp\r\nacc\r\n\r\nmob\r\n"},
        WriteCase{"AllEmpty", {}, "\r\n\r\n\r\n\r\n\r\n"},
        WriteCase{"BlanksKept",
                  {" pop ", "\tsmtp", "acc  ", "", " "},
                  " pop \r\n\tsmtp\r\nacc  \r\n\r\n \r\n"},
        WriteCase{"LocaleEncodingWithoutBom",
                  {QStringLiteral("ポップ"), "smtp", QStringLiteral("太郎@例え.jp"), "", "mob"},
                  "\xe3\x83\x9d\xe3\x83\x83\xe3\x83\x97\r\nsmtp\r\n\xe5\xa4\xaa\xe9\x83\x8e@"
                  "\xe4\xbe\x8b\xe3\x81\x88.jp\r\n\r\nmob\r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& caseInfo) {
        // As with the reading cases, this must be unique and hold only letters and digits.
        return std::string(caseInfo.param.name);
    });

// The load drops the sixth and seventh lines, so saving what was loaded removes them from the file
// for good.
TEST_F(SettingsFileTest, SaveAfterALongerFileWritesFiveLines) {
    writeAll(iniPath(), "pop\r\nsmtp\r\nacc\r\n\r\nmob\r\nsixth\r\nseventh\r\n");
    const LoadResult loaded = settings->load();
    ASSERT_EQ(loaded.status, Status::Ok);
    ASSERT_TRUE(settings->save(loaded.texts).ok());
    EXPECT_EQ(readAll(iniPath()), "pop\r\nsmtp\r\nacc\r\n\r\nmob\r\n");
}

// The second content is much shorter than the first, so any bytes left over from the old file
// would show up behind the fifth line.
TEST_F(SettingsFileTest, SecondSaveReplacesTheFirst) {
    ASSERT_TRUE(
        settings
            ->save({"pop-long-first", "smtp-long-first", "acc-first", "pw-first", "mobile-first"})
            .ok());
    ASSERT_TRUE(settings->save({"p", "s", "a", "", "m"}).ok());
    EXPECT_EQ(readAll(iniPath()), "p\r\ns\r\na\r\n\r\nm\r\n");
}

// Two lines are read, the second without a line end, and the other three boxes come back empty.
// The caller fills in the account, and the save writes all five lines, the password and the last
// box as empty ones.
TEST_F(SettingsFileTest, ShortFileIsCompletedByTheNextSave) {
    writeAll(iniPath(), "pop\r\nsmtp");
    LoadResult loaded = settings->load();
    ASSERT_EQ(loaded.status, Status::Short);
    loaded.texts[kAccount] = "acc";
    ASSERT_TRUE(settings->save(loaded.texts).ok());
    EXPECT_EQ(readAll(iniPath()), "pop\r\nsmtp\r\nacc\r\n\r\n\r\n");
}

// One object with a relative path saves in the first directory and then finds nothing in the
// second, so the path is not fixed when the object is made.
TEST_F(SettingsFileTest, RelativePathFollowsTheCurrentDirectoryAtEachCall) {
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString start = QDir::currentPath();
    SettingsFile relative(QStringLiteral("kovel.ini"), *sealer);
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const SaveResult saved = relative.save({"pop", "smtp", "acc", "", "mob"});
    ASSERT_TRUE(QDir::setCurrent(other.path()));
    const LoadResult elsewhere = relative.load();
    // Going back comes before the results are judged: a failed ASSERT returns at once and would
    // leave the process in a temporary directory that is about to be deleted.
    ASSERT_TRUE(QDir::setCurrent(start));

    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    EXPECT_EQ(readAll(iniPath()), "pop\r\nsmtp\r\nacc\r\n\r\nmob\r\n");
    EXPECT_EQ(elsewhere.status, Status::Missing);
}

// ---- Line 4 ---------------------------------------------------------------------------------

TEST_F(SettingsFileTest, PasswordIsSealedInTheFileAndComesBack) {
    // Blanks at both ends and characters outside ASCII show that sealing and opening neither trim
    // nor re-encode the password.
    const QString password = QStringLiteral(" hunter2 秘密 ");
    const SettingTexts texts{"pop", "smtp", "acc", password, "mob"};
    // Building the sealer makes no key, and neither does the load below; the key appears with the
    // first save that has a password to seal.
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
    ASSERT_TRUE(settings->load().status == Status::Missing);
    EXPECT_FALSE(QFileInfo::exists(keyPath())) << "loading makes no key";

    const SaveResult saved = settings->save(texts);
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);

    const QByteArray bytes = readAll(iniPath());
    const QList<QByteArray> lines = crlfLines(bytes);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "pop");
    EXPECT_EQ(lines[4], "mob");
    EXPECT_TRUE(lines[3].startsWith("vantrel-sealed:v1:")) << lines[3].toStdString();
    // The range leaves out blanks and control characters as well. Bytes from 0x80 up fail whether
    // char is signed or not: as negative values they miss the lower bound, as positive ones the
    // upper.
    for (const char c : lines[3])
        EXPECT_TRUE(c > 0x20 && c < 0x7f) << "printable ASCII only";
    // The ASCII part is searched for on its own, because the whole password would also be missed
    // if only its blanks or its other characters had been changed.
    EXPECT_FALSE(bytes.contains("hunter2"));
    EXPECT_FALSE(bytes.contains(password.toUtf8()));

    const QFileInfo key(keyPath());
    ASSERT_TRUE(key.isFile());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyPath()).constData(), &st), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const LoadResult loaded = settings->load();
    EXPECT_EQ(loaded.status, Status::Ok);
    EXPECT_EQ(loaded.texts, texts);
    EXPECT_FALSE(loaded.passwordUnsealable());
    EXPECT_EQ(loaded.passwordFailure, Failure{});
}

TEST_F(SettingsFileTest, PlainPasswordLoadsAsIsAndIsSealedAtTheNextSave) {
    writeAll(iniPath(), "pop\r\nsmtp\r\nacc\r\nplain pw\r\nmob\r\n");
    const LoadResult loaded = settings->load();
    EXPECT_EQ(loaded.status, Status::Ok);
    EXPECT_EQ(loaded.texts[kPassword], "plain pw");
    EXPECT_FALSE(QFileInfo::exists(keyPath()));

    ASSERT_TRUE(settings->save(loaded.texts).ok());
    const QByteArray bytes = readAll(iniPath());
    EXPECT_FALSE(bytes.contains("plain pw"));
    // value(3) gives an empty array when there are fewer than four lines, so a malformed file
    // fails the check instead of indexing past the end.
    EXPECT_TRUE(crlfLines(bytes).value(3).startsWith("vantrel-sealed:v1:"));
    EXPECT_TRUE(QFileInfo::exists(keyPath()));
    EXPECT_EQ(settings->load().texts[kPassword], "plain pw");
}

// How a stored line 4 can become impossible to open.
struct UnsealableCase {
    const char* name;
    // Gets the sealed line without its CR LF and returns the line to store in its place; it may
    // also change the key file. As a plain function pointer it takes only lambdas without
    // captures.
    QByteArray (*spoil)(const QByteArray& sealedLine, const QString& keyPath);
    FailureKind kind;
    bool placeIsKey; // the failure names the key file
};

void PrintTo(const UnsealableCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsUnsealableTest : public SettingsFileTest,
                               public ::testing::WithParamInterface<UnsealableCase> {};

TEST_P(SettingsUnsealableTest, EmptiesTheBoxAndAsksForThePassword) {
    ASSERT_TRUE(settings->save({"pop", "smtp", "acc", "secret", "mob"}).ok());
    QList<QByteArray> lines = crlfLines(readAll(iniPath()));
    ASSERT_EQ(lines.size(), 5);
    lines[3] = GetParam().spoil(lines[3], keyPath());
    // join() puts CR LF only between the lines, so the one added here ends the fifth.
    writeAll(iniPath(), lines.join("\r\n") + "\r\n");

    const LoadResult loaded = settings->load();
    EXPECT_EQ(loaded.status, Status::Ok);
    EXPECT_EQ(loaded.texts, (SettingTexts{"pop", "smtp", "acc", "", "mob"}));
    EXPECT_TRUE(loaded.ok()) << "the rest of the file was read";
    EXPECT_FALSE(loaded.keepFile);
    EXPECT_TRUE(loaded.passwordUnsealable());
    EXPECT_EQ(loaded.passwordFailure.step, FailureStep::UnsealPassword);
    EXPECT_EQ(loaded.passwordFailure.kind, GetParam().kind);
    EXPECT_EQ(loaded.passwordFailure.remedy, Remedy::RetypePassword);
    EXPECT_EQ(loaded.passwordFailure.place, GetParam().placeIsKey ? keyPath() : QString());
}

// The "vantrel-sealed:v1:" prefix has 18 characters, so left(30) in the Truncated case keeps the
// prefix and 12 characters of base64, 9 bytes. The two cases that expect a damaged value together
// with the key's path keep a line of full length that decodes but does not open with this key.
INSTANTIATE_TEST_SUITE_P(
    Line4, SettingsUnsealableTest,
    ::testing::Values(
        UnsealableCase{"SealedWithAnotherKey",
                       [](const QByteArray&, const QString&) {
                           // The other key vanishes with its directory on return, but the sealed
                           // text is well formed, so only the wrong key can make it fail.
                           QTemporaryDir other;
                           SodiumPasswordSealer stranger(other.filePath("password.key"));
                           return stranger.seal("secret").sealed.toLatin1();
                       },
                       FailureKind::SealedValueDamaged, true},
        UnsealableCase{"OneCharacterChanged",
                       [](const QByteArray& line, const QString&) {
                           QByteArray spoiled = line;
                           // The fifth character from the end lies before the last base64 group
                           // and any padding, so changing it changes the decoded bytes. A and B
                           // are both valid base64, and choosing between them makes sure the
                           // character really differs.
                           char& c = spoiled[spoiled.size() - 5];
                           c = c == 'A' ? 'B' : 'A';
                           return spoiled;
                       },
                       FailureKind::SealedValueDamaged, true},
        UnsealableCase{"Truncated",
                       [](const QByteArray& line, const QString&) { return line.left(30); },
                       FailureKind::SealedValueDamaged, false},
        UnsealableCase{"NotBase64",
                       [](const QByteArray&, const QString&) {
                           // The prefix is right, but * and ! are not in the base64 alphabet.
                           return QByteArray("vantrel-sealed:v1:not*base64!");
                       },
                       FailureKind::SealedValueDamaged, false},
        UnsealableCase{"KeyFileGone",
                       [](const QByteArray& line, const QString& keyPath) {
                           // The line stays intact and only the key goes. The load must report the
                           // missing key and not make a new one, which could not open the line
                           // anyway.
                           QFile::remove(keyPath);
                           return line;
                       },
                       FailureKind::FileMissing, true},
        UnsealableCase{"SealedByANewerBuild",
                       [](const QByteArray& line, const QString&) {
                           // replace() works in place, so it needs a copy of the const line.
                           return QByteArray(line).replace("sealed:v1:", "sealed:v2:");
                       },
                       FailureKind::UnknownSealedForm, false}),
    [](const ::testing::TestParamInfo<UnsealableCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// Sealing comes before the file is written, so a key that is refused stops the save while
// kovel.ini is still untouched.
TEST_F(SettingsFileTest, FailedSealKeepsTheOldFileAndNeverWritesThePassword) {
    ASSERT_TRUE(settings->save({"pop", "smtp", "acc", "old", "mob"}).ok());
    const QByteArray before = readAll(iniPath());
    // A key others could read is refused, so the seal fails.
    ASSERT_TRUE(QFile::setPermissions(keyPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadOther));

    const SaveResult saved = settings->save({"pop2", "smtp2", "acc2", "new secret", "mob2"});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.step, FailureStep::SealPassword);
    EXPECT_EQ(saved.failure.kind, FailureKind::KeyOpenToOthers);
    // The number carries the key file's mode: read and write for the owner is 0600, and read for
    // others adds 04.
    EXPECT_EQ(saved.failure.number, 0604);
    EXPECT_EQ(saved.failure.place, keyPath());
    EXPECT_FALSE(saved.failure.detail.contains(QStringLiteral("new secret")));
    // False although the old file is intact: the flag belongs to saves that fail while writing the
    // file, as in WriteFailingHalfWayLeavesTheOldFileWhole, where it is true.
    EXPECT_FALSE(saved.oldFileKept) << "the file was never reached";
    EXPECT_EQ(readAll(iniPath()), before);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kovel.ini")});
}

// A value the file could not hold as one line, or over the bound, is refused by its box and
// nothing is written.
TEST_F(SettingsFileTest, AValueTheFileCannotHoldIsRefusedByItsBox) {
    // The empty password matters: this save makes no key, so a key found later could only come
    // from one of the refused saves.
    ASSERT_TRUE(settings->save({"pop", "smtp", "acc", "", "mob"}).ok());
    struct Case {
        int box;
        QString value;
    };
    // A CR or LF inside a value would be read back as a line end: "smtp\rinjected" would become
    // two lines and push every later value down by one box. The password is one character over the
    // bound.
    const std::vector<Case> cases{
        {kSmtpServer, "smtp\rinjected"},
        {kAccount, "acc\ninjected"},
        {kPassword, QString(kMaxSettingChars + 1, u'p')},
        {kMobileAddress, QString(60000, u'm')},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so exactly one box is bad and the failure's number must be its
        // index.
        SettingTexts texts{"pop", "smtp", "acc", "", "mob"};
        texts[static_cast<std::size_t>(c.box)] = c.value;
        const SaveResult saved = settings->save(texts);
        EXPECT_FALSE(saved.ok()) << c.box;
        EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
        EXPECT_EQ(saved.failure.kind, FailureKind::BadValue);
        EXPECT_EQ(saved.failure.number, c.box);
        EXPECT_EQ(saved.failure.place, iniPath());
        EXPECT_EQ(readAll(iniPath()), "pop\r\nsmtp\r\nacc\r\n\r\nmob\r\n");
        EXPECT_FALSE(QFileInfo::exists(keyPath())) << "nothing sealed for a refused save";
    }
}

// The worst the bound lets through (five values at it, three bytes a character, the password
// sealed) saves and loads back whole: what the press lets go, the next start reads.
TEST_F(SettingsFileTest, FiveValuesAtTheBoundLoadAgain) {
    // The character is a single UTF-16 unit, so the text is exactly at the bound, which counts
    // units and not bytes.
    const QString widest(kMaxSettingChars, QChar(0x79d8)); // 秘, three bytes in UTF-8
    const SettingTexts texts{widest, widest, widest, widest, widest};
    const SaveResult saved = settings->save(texts);
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    const qint64 size = QFileInfo(iniPath()).size();
    std::printf("five values of %d three-byte characters: kovel.ini of %lld bytes (bound %lld)\n",
                kMaxSettingChars, static_cast<long long>(size),
                static_cast<long long>(kMaxSettingsFileBytes));
    // With N characters in each box, the four plain lines take 3N bytes each. Base64 turns three
    // bytes into four, so the password line takes at least 4N, about 16N in all plus the line ends
    // and the sealing overhead. Raising kMaxSettingChars therefore needs a look at
    // kMaxSettingsFileBytes too.
    EXPECT_LT(size, kMaxSettingsFileBytes);
    const LoadResult loaded = settings->load();
    EXPECT_EQ(loaded.status, Status::Ok) << int(loaded.failure.kind);
    EXPECT_EQ(loaded.texts, texts);
}

// ---- Saves that fail ------------------------------------------------------------------------

// Lowers the file size limit for this process; with SIGXFSZ ignored the write fails with EFBIG
// instead of killing the test. Root is bound by it too.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit is lowered, so no write can meet the limit while
        // the default action would still end the process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // A copy would restore the limit a second time, possibly while the first object still relies
    // on it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The reverse of the constructor: the limit is lifted first, so the old signal handling is
    // never back while the limit still holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // False when the limit could not be set; a test must check it, since the save would then
    // simply succeed.
    bool active() const { return active_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

// The first save leaves a valid file and a key, so the second one seals its password as usual and
// then fails while writing kovel.ini.
TEST_F(SettingsFileTest, WriteFailingHalfWayLeavesTheOldFileWhole) {
    const SettingTexts old{"pop.old", "smtp.old", "acc.old", "old secret", "mob.old"};
    ASSERT_TRUE(settings->save(old).ok());
    const QByteArray before = readAll(iniPath());
    // Keeps the limit below small: with an old file of 150 bytes, writing stops at 200, far less
    // than four values at the bound need.
    ASSERT_LT(before.size(), 200);

    const QString big(kMaxSettingChars, u'n');
    SaveResult saved;
    {
        // The limit holds for every file this process writes, so the block ends right after the
        // save and the checks run without it.
        FileSizeLimit limit(static_cast<rlim_t>(before.size()) + 50);
        ASSERT_TRUE(limit.active());
        saved = settings->save({big, big, big, "new secret", big});
    }
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
    EXPECT_EQ(saved.failure.kind, FailureKind::FileTooLarge);
    // The detail is the system's own text for the error of the failed write, in the local
    // encoding.
    EXPECT_EQ(saved.failure.detail, QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(saved.failure.place, iniPath());
    EXPECT_TRUE(saved.oldFileKept);
    EXPECT_EQ(readAll(iniPath()), before);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kovel.ini")}) << "the temporary file is gone";
    const LoadResult loaded = settings->load();
    EXPECT_EQ(loaded.status, Status::Ok);
    EXPECT_EQ(loaded.texts, old);
}

// The inner directory makes the target non-empty and shows that the refused save removed nothing
// below it.
TEST_F(SettingsFileTest, SaveOverADirectoryFailsAndLeavesIt) {
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("kovel.ini/inside")));
    const SaveResult saved = settings->save({"pop", "smtp", "acc", "pw", "mob"});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
    EXPECT_EQ(saved.failure.kind, FailureKind::NotRegularFile);
    EXPECT_EQ(saved.failure.number, static_cast<int>(FileType::Directory));
    EXPECT_EQ(saved.failure.place, iniPath());
    EXPECT_TRUE(QFileInfo(dir.filePath("kovel.ini/inside")).isDir());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kovel.ini")});
}

// The parent is a plain file, so opening anything below it fails with ENOTDIR, for root as well.
// The empty password keeps sealing out of the picture, and the last check shows that the file in
// the way was not replaced by a directory.
TEST_F(SettingsFileTest, SaveIntoADirectoryThatCannotExistFails) {
    writeAll(dir.filePath("plainfile"), "x");
    SettingsFile impossible(dir.filePath("plainfile/kovel.ini"), *sealer);
    const SaveResult saved = impossible.save({"pop", "smtp", "acc", "", "mob"});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
    EXPECT_EQ(saved.failure.kind, FailureKind::WriteFailed);
    EXPECT_EQ(saved.failure.detail, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_EQ(readAll(dir.filePath("plainfile")), "x");
}

} // namespace
