// kovel.ini under faults: files that are not ours to read, wrong encodings, links, a full or
// read-only disk. Loading never hangs and never writes; a failed save leaves the old file whole.
#include "settings/file_type.h"
#include "settings/private_file.h"
#include "settings/settings_file.h"
#include "settings/sodium_password_sealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace vantrel;

// gtest finds PrintTo through the namespace of the argument's type. QString lives in the global
// one, so this must stay outside the unnamed namespace below, and inline keeps a second definition
// elsewhere in the program from clashing at link time.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Status = LoadResult::Status;
constexpr uid_t kOtherUser = 65534; // nobody

// Follows links and reads to the end, so a fifo would block it and /dev/zero would not end. Tests
// with such files check S_ISREG on modeOf() first. The marker text keeps a failed open from
// passing for an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// A failed ASSERT leaves only this function. Callers that must not go on have to ask
// HasFatalFailure() themselves.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The temporary returned here lives until the end of the full expression, so constData() may be
// passed straight to a system call but not stored.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Uses lstat, so a link is reported as a link and not as what it points to. A missing path gives
// 0, which matches none of the S_IS tests. The value holds both the file type and the permission
// bits.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

// A call that hangs must fail the test fast instead of holding it until ctest's limit: the
// process ends with a message, since a thread stuck in open() or read() cannot be stopped.
template <typename Result> Result within(std::function<Result()> call, const char* what) {
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and the wait below would not report it as ready.
    auto future = std::async(std::launch::async, std::move(call));
    // Leaving this function normally after a timeout would not help, because the destructor of a
    // future from std::async waits for the call to finish.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within 10 s\n", what);
        // _Exit need not flush stdio buffers, so the message is pushed out first. It also runs no
        // destructors, so temporary folders stay behind after a hang.
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Also rethrows an exception the call ended with, so it surfaces in the test's own thread.
    return future.get();
}

// The five lines in file order: POP server, SMTP server, account, password, mobile address. The
// password is stored unsealed here, and loading accepts it as it is.
const QByteArray kGoodFile = "pop.example.jp\r\nsmtp.example.jp\r\npc@example.jp\r\nplain pw\r\n"
                             "mob@example.jp\r\n";

class SettingsFaultTest : public ::testing::Test {
protected:
    // The environment must be set before defaultKeyPath() is called. The key then lands in the
    // temporary config folder, where keyPath() looks for it, and not among the real user's
    // settings.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        sealer = std::make_unique<SodiumPasswordSealer>(SodiumPasswordSealer::defaultKeyPath());
        settings = std::make_unique<SettingsFile>(iniPath(), *sealer);
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("kovel.ini")); }
    QString keyPath() const { return config.filePath(QStringLiteral("vantrel/password.key")); }
    // Hidden catches temporary files whose names start with a dot. System is needed for fifos and
    // dangling links, which QDir otherwise leaves out.
    QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
    LoadResult load() {
        return within<LoadResult>([this] { return settings->load(); }, "load()");
    }
    // The texts are captured by value, so the saving thread does not depend on the caller's
    // argument.
    SaveResult save(const SettingTexts& texts) {
        return within<SaveResult>([this, texts] { return settings->save(texts); }, "save()");
    }
    // GTEST_SKIP returns only from this function. A SetUp that calls it must check IsSkipped()
    // afterwards, or it would carry on without root.
    static void needRoot() {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make files of another user";
    }

    // The settings and the key have separate folders, so entries() lists what a save leaves beside
    // kovel.ini without the key getting in the way.
    QTemporaryDir dir;
    QTemporaryDir config;
    // Declared before settings and therefore destroyed after it, so the sealer outlives the
    // SettingsFile it was passed to.
    std::unique_ptr<SodiumPasswordSealer> sealer;
    std::unique_ptr<SettingsFile> settings;
};

// What a refused file's failure must say: the kind, its figure, and the file it names.
struct Refusal {
    // A number of -1 means that the failure carries no figure. The defaults let a case give the
    // kind alone.
    Refusal(FailureKind kind_, int number_ = -1, QString place_ = {})
        : kind(kind_), number(number_), place(std::move(place_)) {}
    FailureKind kind;
    int number;
    QString place; // empty: the kovel.ini under test
};

// Shared by the tests for bad content and for foreign ownership. A refusal is all or nothing: no
// line counts as read, no text is filled in, and keepFile is set.
void expectRefused(const LoadResult& result, const Refusal& refusal, const QString& iniPath) {
    EXPECT_EQ(result.status, Status::Unreadable);
    EXPECT_TRUE(result.keepFile);
    EXPECT_EQ(result.linesRead, 0);
    for (const QString& text : result.texts)
        EXPECT_TRUE(text.isEmpty()) << "the boxes start empty";
    EXPECT_EQ(result.failure.step, FailureStep::LoadSettings);
    EXPECT_EQ(result.failure.kind, refusal.kind);
    EXPECT_EQ(result.failure.number, refusal.number);
    EXPECT_EQ(result.failure.place, refusal.place.isEmpty() ? iniPath : refusal.place);
    EXPECT_NE(result.failure.remedy, Remedy::None) << "the user is told what to do";
}

// ---- Files that are refused at load ---------------------------------------------------------

struct RefusedCase {
    const char* name;
    // Puts something at the path; returns false when this machine cannot make it.
    std::function<void(const QString& path)> make;
    Refusal refusal;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedLoadTest : public SettingsFaultTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLoadTest, ReturnsAtOnceWithEmptyBoxesAndKeepsTheFile) {
    // The ASSERTs inside make end only the lambda, so the check after it is what stops the test
    // when the file could not be set up.
    GetParam().make(iniPath());
    if (HasFatalFailure())
        return;
    const mode_t before = modeOf(iniPath());
    // Contents are read only from a regular file. modeOf() does not follow links, so the link to a
    // device is not opened here either.
    const QByteArray bytes = S_ISREG(before) ? readAll(iniPath()) : QByteArray();

    const LoadResult result = load();
    // A copy, because the parameter is const and the place may need its path filled in.
    Refusal refusal = GetParam().refusal;
    if (!refusal.place.isEmpty())
        refusal.place = refusal.place.arg(iniPath()); // a link is named with what it points to
    expectRefused(result, refusal, iniPath());
    // Compares the type as well as the permissions, so a fifo or link replaced by a plain file
    // would be noticed.
    EXPECT_EQ(modeOf(iniPath()), before);
    if (S_ISREG(before)) {
        EXPECT_EQ(readAll(iniPath()), bytes) << "loading never writes";
    }
    EXPECT_FALSE(QFileInfo::exists(keyPath())) << "loading makes no key";
}

// Puts the given bytes in the first of five lines. The fixed rest is 22 bytes long, line ends
// included, which is where the 22 in the OverTheBound case comes from.
QByteArray lines(const QByteArray& first) {
    return first + "\r\nsmtp\r\nacc\r\npw\r\nmob\r\n";
}

// Each case gives what is put at the path and the refusal expected. In CutOffMultibyteCharacter
// the byte e3 opens a longer character in both UTF-8 and CP932, but a carriage return follows,
// which can continue neither. NulInALine passes its length because the literal would otherwise end
// at the null.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedLoadTest,
    ::testing::Values(
        RefusedCase{"OverTheBound",
                    [](const QString& path) {
                        // The first line alone is as long as the bound, so the file exceeds it by
                        // 22 bytes. The failure must report the file's real size, not the bound.
                        writeAll(path, lines(QByteArray(kMaxSettingsFileBytes, 'x')));
                    },
                    Refusal{FailureKind::FileTooLarge, int(kMaxSettingsFileBytes) + 22}},
        // One very long line, as the file was found: refused from its size, never read.
        RefusedCase{"HugeSparseLine",
                    [](const QString& path) {
                        writeAll(path, "x");
                        // Extends the one-byte file to 150 x 1024 x 1024 = 157286400 bytes without
                        // writing them, so the test needs hardly any disk space.
                        ASSERT_EQ(::truncate(native(path).constData(), 150LL * 1024 * 1024), 0);
                    },
                    Refusal{FailureKind::FileTooLarge, 157286400}},
        RefusedCase{
            "Fifo",
            [](const QString& path) { ASSERT_EQ(::mkfifo(native(path).constData(), 0600), 0); },
            Refusal{FailureKind::NotRegularFile, int(FileType::Fifo)}},
        RefusedCase{"LinkToADevice",
                    [](const QString& path) {
                        // /dev/zero delivers bytes without end, so reading until the end of the
                        // file would not return. The type reported is that of the link's target.
                        ASSERT_EQ(::symlink("/dev/zero", native(path).constData()), 0);
                    },
                    Refusal{FailureKind::NotRegularFile, int(FileType::Device)}},
        RefusedCase{"DanglingLink",
                    [](const QString& path) {
                        // The target is relative and does not exist. It is expected in the message
                        // as written, not made absolute.
                        ASSERT_EQ(::symlink("gone.ini", native(path).constData()), 0);
                    },
                    // What is missing is the link's target, named as the link names it.
                    Refusal{FailureKind::FileMissing, -1, QStringLiteral("%1 → gone.ini")}},
        RefusedCase{"BinaryGarbage",
                    [](const QString& path) {
                        QByteArray garbage;
                        // 167 is odd, so the bytes run through all 256 values before repeating:
                        // 13, 180, 91 and so on. 600 of them hold each value at least twice, the
                        // null byte included.
                        for (int i = 0; i < 600; ++i)
                            garbage += static_cast<char>((i * 167 + 13) % 256);
                        writeAll(path, garbage);
                    },
                    Refusal{FailureKind::NotText}},
        RefusedCase{"NeitherUtf8NorCp932",
                    [](const QString& path) { writeAll(path, lines("pop\x80\xfd")); },
                    Refusal{FailureKind::NotText}},
        RefusedCase{"CutOffMultibyteCharacter",
                    [](const QString& path) { writeAll(path, lines("pop\xe3")); },
                    Refusal{FailureKind::NotText}},
        RefusedCase{"NulInALine",
                    [](const QString& path) { writeAll(path, lines(QByteArray("po\0p", 4))); },
                    Refusal{FailureKind::NotText}}),
    [](const ::testing::TestParamInfo<RefusedCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST_F(SettingsFaultTest, AFileAtTheBoundStillLoads) {
    QByteArray bytes = lines("pop");
    // Fills up with spaces at the front: lines("pop") is 25 bytes, so the bound less 25 are added.
    // The size then equals the bound exactly, which must still be accepted.
    bytes.insert(0, QByteArray(kMaxSettingsFileBytes - bytes.size(), ' '));
    ASSERT_EQ(bytes.size(), kMaxSettingsFileBytes);
    writeAll(iniPath(), bytes);
    const LoadResult result = load();
    EXPECT_EQ(result.status, Status::Ok) << int(result.failure.kind);
    EXPECT_FALSE(result.keepFile);
    // The mobile address is the last line, so finding it shows that the file was read to its end.
    EXPECT_EQ(result.texts[kMobileAddress], "mob");
}

TEST_F(SettingsFaultTest, FifoAtTheKeyPathDoesNotHangTheLoad) {
    // Saving a password is what creates the key. The removal that follows would fail if it had
    // not.
    ASSERT_TRUE(settings->save({"pop", "smtp", "acc", "secret", "mob"}).ok());
    ASSERT_TRUE(QFile::remove(keyPath()));
    // Opening a fifo for reading normally waits for a writer, and none ever comes here, so a plain
    // open of the key would hang.
    ASSERT_EQ(::mkfifo(native(keyPath()).constData(), 0600), 0);

    const LoadResult result = load();
    // A key that cannot be read costs only the password. The other four texts load, and the reason
    // is kept in passwordFailure, apart from the failure of the file itself.
    EXPECT_EQ(result.status, Status::Ok);
    EXPECT_TRUE(result.passwordUnsealable());
    EXPECT_EQ(result.texts, (SettingTexts{"pop", "smtp", "acc", "", "mob"}));
    EXPECT_EQ(result.passwordFailure.step, FailureStep::UnsealPassword);
    EXPECT_EQ(result.passwordFailure.kind, FailureKind::NotRegularFile);
    EXPECT_EQ(result.passwordFailure.number, int(FileType::Fifo));
    EXPECT_EQ(result.passwordFailure.place, keyPath());
}

// ---- Encodings ------------------------------------------------------------------------------

TEST_F(SettingsFaultTest, AFileFromAJapaneseWindowsPcIsReadAsCp932) {
    // ポップ, 太郎, and a password with a circled digit and the Windows wave dash, in CP932.
    const QByteArray cp932 = "\x83|\x83"
                             "b\x83v.example.jp\r\nsmtp.example.jp\r\n\x91\xbe\x98Y@"
                             "example.jp\r\n\x83p\x83X\x87@\x81`\r\nmob@example.jp\r\n";
    // The literal above is broken before the b because a hex escape takes in every hex digit after
    // it. Some second bytes are plain ASCII characters, such as | and @, so the text must be
    // decoded as a whole before anyone looks for characters in it.
    writeAll(iniPath(), cp932);
    const LoadResult result = load();
    EXPECT_EQ(result.status, Status::Ok);
    EXPECT_TRUE(result.readAsCp932);
    EXPECT_FALSE(result.keepFile);
    EXPECT_EQ(result.codePage, -1) << "the next save writes UTF-8";
    const SettingTexts expected{QStringLiteral("ポップ.example.jp"), "smtp.example.jp",
                                QStringLiteral("太郎@example.jp"), QStringLiteral("パス①～"),
                                "mob@example.jp"};
    EXPECT_EQ(result.texts, expected);
    // Recognising the encoding must not convert the file. Only a save may do that.
    EXPECT_EQ(readAll(iniPath()), cp932);

    // The next save writes the locale's encoding, and the same texts come back.
    ASSERT_TRUE(save(result.texts).ok());
    const LoadResult again = load();
    // The flag describes the file as just read, so it is gone once the save has rewritten it.
    EXPECT_FALSE(again.readAsCp932);
    EXPECT_EQ(again.texts, expected);
}

// ---- Links and other users' files at load (root makes files of another user) ----------------

TEST_F(SettingsFaultTest, OwnLinkToOwnFileLoads) {
    writeAll(dir.filePath("real.ini"), kGoodFile);
    // A relative target is resolved from the folder that holds the link, so this points to the
    // real.ini beside it.
    ASSERT_EQ(::symlink("real.ini", native(iniPath()).constData()), 0);
    const LoadResult result = load();
    EXPECT_EQ(result.status, Status::Ok) << int(result.failure.kind);
    EXPECT_EQ(result.texts[kPassword], "plain pw");
}

// One way another user can be involved. otherOwnsLink has meaning only together with viaLink.
struct OthersCase {
    const char* name;
    bool otherOwnsLink; // else the file behind our own link, or the file itself, is theirs
    bool viaLink;
};

void PrintTo(const OthersCase& c, std::ostream* os) {
    *os << c.name;
}

class OthersFileTest : public SettingsFaultTest, public ::testing::WithParamInterface<OthersCase> {
protected:
    void SetUp() override {
        SettingsFaultTest::SetUp();
        needRoot();
        // Both the base SetUp and needRoot() can end early without ending this function. Without
        // root, the changes of owner below would fail instead of being skipped.
        if (IsSkipped())
            return;
        const OthersCase& c = GetParam();
        // A shared directory, as /tmp is: anyone may put a file or a link there.
        ASSERT_EQ(::chmod(native(dir.path()).constData(), 01777), 0);
        target = dir.filePath(QStringLiteral("victim.ini"));
        // Written while the path is still a plain file of ours. The owner is changed only
        // afterwards, so that just one thing differs from a file that loads.
        writeAll(c.viaLink ? target : iniPath(), kGoodFile);
        if (c.viaLink) {
            ASSERT_EQ(::symlink(native(target).constData(), native(iniPath()).constData()), 0);
            // lchown changes the link itself, where chown would follow it. In that case the target
            // stays ours, so a refusal shows that the link's owner counts by itself.
            if (c.otherOwnsLink)
                ASSERT_EQ(::lchown(native(iniPath()).constData(), kOtherUser, kOtherUser), 0);
            else
                ASSERT_EQ(::chown(native(target).constData(), kOtherUser, kOtherUser), 0);
        } else {
            ASSERT_EQ(::chown(native(iniPath()).constData(), kOtherUser, kOtherUser), 0);
        }
    }
    QString target;
};

TEST_P(OthersFileTest, IsNotLoadedAndTheMessageSaysWhose) {
    const LoadResult result = load();
    // The file named is the one that is theirs: the link they made, or the file behind ours.
    const bool theirsIsTheTarget = GetParam().viaLink && !GetParam().otherOwnsLink;
    // The figure in the failure is the owner's user id. The place names the link with its target
    // only when the target is the foreign file. Otherwise it is just kovel.ini.
    expectRefused(
        result,
        Refusal{FailureKind::NotOwnFile, int(kOtherUser),
                theirsIsTheTarget ? iniPath() + QStringLiteral(" → ") + target : QString()},
        iniPath());
}

TEST_P(OthersFileTest, IsNeverWrittenBySave) {
    // The file holding the original bytes, which must be intact afterwards whether the save is
    // refused or goes through.
    const QString written = GetParam().viaLink ? target : iniPath();
    const SaveResult saved = save({"p", "s", "a", "new secret", "m"});
    EXPECT_EQ(readAll(written), kGoodFile);
    // False only for OwnLinkToAnotherUsersFile. There the name in the folder is ours to replace,
    // while in the other two cases the entry at kovel.ini belongs to someone else.
    if (GetParam().otherOwnsLink || !GetParam().viaLink) {
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
        EXPECT_EQ(saved.failure.kind, FailureKind::NotOwnFile);
        EXPECT_EQ(saved.failure.number, int(kOtherUser));
        EXPECT_EQ(saved.failure.place, iniPath());
        EXPECT_FALSE(saved.linkReplaced);
        EXPECT_EQ(S_ISLNK(modeOf(iniPath())), GetParam().viaLink) << "left as it was";
    } else {
        // Our own link to their file: the link is replaced, their file is not touched.
        EXPECT_TRUE(saved.ok()) << int(saved.failure.kind);
        EXPECT_TRUE(saved.linkReplaced);
        EXPECT_EQ(saved.linkTarget, target);
        // modeOf() does not follow links, so a regular file here means that the link itself is
        // gone.
        EXPECT_TRUE(S_ISREG(modeOf(iniPath())));
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, OthersFileTest,
                         ::testing::Values(OthersCase{"LinkPlantedByAnotherUser", true, true},
                                           OthersCase{"OwnLinkToAnotherUsersFile", false, true},
                                           OthersCase{"AnotherUsersFile", false, false}),
                         [](const ::testing::TestParamInfo<OthersCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// ---- Saving: never through a link, never over what is not a plain file of ours --------------

TEST_F(SettingsFaultTest, SaveReplacesOwnLinkAndLeavesItsTarget) {
    const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
    writeAll(target, kGoodFile);
    ASSERT_EQ(::symlink(native(target).constData(), native(iniPath()).constData()), 0);

    const SaveResult saved = save({"p", "s", "a", "", "m"});
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    EXPECT_EQ(readAll(target), kGoodFile) << "the link's target is never written";
    EXPECT_TRUE(S_ISREG(modeOf(iniPath())));
    // The empty password gives an empty fourth line. With no sealed text in the file, its exact
    // bytes can be predicted.
    EXPECT_EQ(readAll(iniPath()), "p\r\ns\r\na\r\n\r\nm\r\n");
    EXPECT_TRUE(saved.linkReplaced);
    EXPECT_EQ(saved.linkTarget, target);

    // A plain file of ours is replaced without a word.
    const SaveResult again = save({"p", "s", "a", "", "m"});
    EXPECT_TRUE(again.ok());
    // The first save left a plain file behind, so there is no link left to report the second time.
    EXPECT_FALSE(again.linkReplaced);
}

// Something at the path that a save must not replace. As in Refusal, a number of -1 means that
// there is no figure to report.
struct RefusedSaveCase {
    const char* name;
    std::function<void(const QString& path)> make;
    FailureKind kind;
    int number;
};

void PrintTo(const RefusedSaveCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSaveTest : public SettingsFaultTest,
                        public ::testing::WithParamInterface<RefusedSaveCase> {};

TEST_P(RefusedSaveTest, LeavesWhatIsThereAndSaysWhy) {
    GetParam().make(iniPath());
    if (HasFatalFailure())
        return;
    const mode_t before = modeOf(iniPath());
    const QByteArray bytes = S_ISREG(before) ? readAll(iniPath()) : QByteArray();

    const SaveResult saved = save({"p", "s", "a", "secret", "m"});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
    EXPECT_EQ(saved.failure.kind, GetParam().kind);
    EXPECT_EQ(saved.failure.number, GetParam().number);
    EXPECT_EQ(saved.failure.place, iniPath());
    EXPECT_NE(saved.failure.remedy, Remedy::None);
    EXPECT_EQ(modeOf(iniPath()), before);
    if (S_ISREG(before)) {
        EXPECT_EQ(readAll(iniPath()), bytes);
    }
    // The key made for the password, if any, goes to the config folder and does not show here.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kovel.ini")}) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSaveTest,
    ::testing::Values(RefusedSaveCase{"ReadOnlyFile",
                                      [](const QString& path) {
                                          writeAll(path, kGoodFile);
                                          // Root may write to a 0444 file, and a rename needs only
                                          // a writable folder. Run as root, the refusal therefore
                                          // has to come from looking at the mode, not from a
                                          // failing call.
                                          ASSERT_EQ(::chmod(native(path).constData(), 0444), 0);
                                      },
                                      FailureKind::ReadOnlyFile, -1},
                      RefusedSaveCase{"Fifo",
                                      [](const QString& path) {
                                          ASSERT_EQ(::mkfifo(native(path).constData(), 0600), 0);
                                      },
                                      FailureKind::NotRegularFile, int(FileType::Fifo)},
                      RefusedSaveCase{"Directory",
                                      [](const QString& path) {
                                          // Makes kovel.ini a folder that is not empty, so it
                                          // could not be cleared away with a simple rmdir either.
                                          ASSERT_TRUE(
                                              QDir().mkpath(path + QStringLiteral("/inside")));
                                      },
                                      FailureKind::NotRegularFile, int(FileType::Directory)}),
    [](const ::testing::TestParamInfo<RefusedSaveCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST_F(SettingsFaultTest, SavedFileIsPrivateWhateverTheUmask) {
    writeAll(iniPath(), kGoodFile);
    // Starts from a file that others can read. The save must not carry that mode over to the new
    // one.
    ASSERT_EQ(::chmod(native(iniPath()).constData(), 0644), 0);
    // With a umask of 0 the system removes no permission bits, so the files show exactly the mode
    // the code asked for. The umask belongs to the whole process, so it also holds in the thread
    // that saves.
    const mode_t previous = ::umask(0);
    const SaveResult saved = save({"p", "s", "a", "secret", "m"});
    // The same save where no file existed before, since creating and replacing could set the mode
    // differently.
    const SaveResult fresh = within<SaveResult>(
        [this] {
            return SettingsFile(dir.filePath("new.ini"), *sealer)
                .save({"p", "s", "a", "secret", "m"});
        },
        "save()");
    ::umask(previous);
    // Asserted only after the umask is restored. A failed ASSERT returns at once and would leave 0
    // in force for later tests.
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    ASSERT_TRUE(fresh.ok()) << int(fresh.failure.kind);
    EXPECT_EQ(modeOf(iniPath()) & 07777, 0600u);
    EXPECT_EQ(modeOf(dir.filePath("new.ini")) & 07777, 0600u);
}

// ---- A full or read-only disk (a small tmpfs of our own) ------------------------------------

class SmallDiskTest : public SettingsFaultTest {
protected:
    void SetUp() override {
        SettingsFaultTest::SetUp();
        needRoot();
        // The base fixture prepares the sealer before this point. Its key lives in the config
        // folder, not on the small disk, so filling that disk does not affect the key.
        if (IsSkipped())
            return;
        // A mount namespace of this process's own: the tmpfs goes away with the process even
        // when the test dies.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make a private mount namespace here";
        // Making the mounts under / private stops the new mount from spreading back to the system.
        // The threads that within() starts later inherit this thread's namespace and see the small
        // disk too.
        mountPoint = dir.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        ASSERT_EQ(
            ::mount("tmpfs", native(mountPoint).constData(), "tmpfs", 0, "size=16k,mode=0755"), 0)
            << std::strerror(errno);
        // Set only once the mount exists, because TearDown also runs after a skipped or failed
        // SetUp and must then leave the folder alone.
        mounted = true;
        ini = mountPoint + QStringLiteral("/kovel.ini");
        smallSettings = std::make_unique<SettingsFile>(ini, *sealer);
        ASSERT_TRUE(smallSettings->save(old).ok());
        // The bytes include the sealed password, so they are read back instead of being predicted.
        before = readAll(ini);
    }
    // MNT_DETACH takes the mount out of the tree even if something still holds a file on it, so
    // the temporary folder can be removed afterwards.
    void TearDown() override {
        if (mounted)
            ::umount2(native(mountPoint).constData(), MNT_DETACH);
    }
    // Fills the disk until a write fails, then frees `spare` bytes again.
    void fill(qint64 spare) {
        // Unbuffered, so each write reaches the disk at once and a full disk shows up in its
        // return value.
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'f');
        // Ends at the first short or failed write. If pages are 4096 bytes, the 16k disk has four:
        // kovel.ini takes one and the filler gets three.
        while (filler.write(page) == page.size()) {
        }
        filler.close();
        if (spare > 0) {
            // Cuts the end off the filler. fill(4096) thus gives back one page, and fill(0) leaves
            // none.
            ASSERT_TRUE(filler.resize(filler.size() - spare));
        }
    }
    // Hidden files are listed so that a leftover temporary file cannot escape the check by its
    // name.
    QStringList diskEntries() const {
        return QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Checks the failure first, then the old file twice: by its bytes, and by loading it. The load
    // shows that the password can still be unsealed, which needs the key to be unharmed too.
    void expectOldFileWhole(const SaveResult& saved, FailureKind kind, int code) {
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(saved.failure.step, FailureStep::SaveSettings);
        EXPECT_EQ(saved.failure.kind, kind);
        EXPECT_EQ(saved.failure.place, ini);
        EXPECT_EQ(saved.failure.detail, systemWords(code));
        EXPECT_TRUE(saved.oldFileKept);
        EXPECT_EQ(readAll(ini), before) << "the old file stays byte for byte";
        const LoadResult loaded = smallSettings->load();
        EXPECT_EQ(loaded.status, Status::Ok);
        EXPECT_EQ(loaded.texts, old);
    }

    // What SetUp saves while the disk still has room. Every text differs from those the tests try
    // to save, so a partly replaced file would be noticed.
    const SettingTexts old{"pop.old", "smtp.old", "acc.old", "old secret", "mob.old"};
    QString mountPoint;
    QString ini;
    bool mounted = false;
    std::unique_ptr<SettingsFile> smallSettings;
    QByteArray before;
};

TEST_F(SmallDiskTest, FullDiskKeepsTheOldFile) {
    // No page is left, so even a short file cannot be stored.
    fill(0);
    const SaveResult saved = within<SaveResult>(
        [this] {
            return smallSettings->save({"pop", "smtp", "acc", "secret", "mob"});
        },
        "save()");
    expectOldFileWhole(saved, FailureKind::DiskFull, ENOSPC);
    EXPECT_EQ(saved.failure.remedy, Remedy::FreeDiskSpace);
    EXPECT_EQ(diskEntries(), (QStringList{"filler", "kovel.ini"})) << "no temporary file is left";
}

TEST_F(SmallDiskTest, DiskFillingHalfWayKeepsTheOldFile) {
    fill(4096);
    // The four long texts must together need more than the one page given back. If the limit were
    // ever made small enough for them to fit, the save would succeed and this test would fail.
    const QString big(kMaxSettingChars, u'n');
    const SaveResult saved = within<SaveResult>(
        [this, &big] {
            return smallSettings->save({big, big, big, "secret", big});
        },
        "save()");
    expectOldFileWhole(saved, FailureKind::DiskFull, ENOSPC);
    EXPECT_EQ(diskEntries(), (QStringList{"filler", "kovel.ini"})) << "no temporary file is left";
}

TEST_F(SmallDiskTest, ReadOnlyDiskKeepsTheOldFile) {
    // Remounts the same tmpfs as read-only, with its files in place. Unlike file permissions, this
    // also binds root, which the fixture needs for mounting.
    ASSERT_EQ(
        ::mount(nullptr, native(mountPoint).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
        0)
        << std::strerror(errno);
    const SaveResult saved = within<SaveResult>(
        [this] {
            return smallSettings->save({"pop", "smtp", "acc", "secret", "mob"});
        },
        "save()");
    // The folder is not listed here, since nothing new can be created on a read-only disk.
    expectOldFileWhole(saved, FailureKind::ReadOnlyDisk, EROFS);
}

} // namespace
