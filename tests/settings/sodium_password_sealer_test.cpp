// The libsodium sealer: the sealed form, the per-user key file and refusal of unsafe keys.
#include "settings/file_type.h"
#include "settings/sodium_password_sealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;

// QString lives in the global namespace, and GoogleTest finds PrintTo by argument-dependent
// lookup, so this overload has to stay outside the unnamed namespace below. It shows a failed
// comparison as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The tests also use its length, 18 characters, as the offset at which the encoded part of a
// sealed value begins.
const QString kPrefix = QStringLiteral("vantrel-sealed:v1:");

// Gives 0 when stat fails, so a missing path fails a comparison with 0600 or 0700 instead of
// passing unnoticed. The 07777 mask keeps the set-uid, set-gid and sticky bits, so a stray one
// breaks the equality too.
unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

class SealerTest : public ::testing::Test {
protected:
    // The environment variable is process-wide and outlives the test, so each test points it at
    // its own fresh directory before anything asks for the default path. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        sealer = std::make_unique<SodiumPasswordSealer>(keyPath());
    }
    // The fixture only names this path. The vantrel directory does not exist yet, so the first
    // seal has to make both the directory and the key.
    QString keyPath() const { return config.filePath(QStringLiteral("vantrel/password.key")); }

    // Declared before the sealer, so it is destroyed after it: the directory is removed only once
    // the sealer is gone.
    QTemporaryDir config;
    std::unique_ptr<SodiumPasswordSealer> sealer;
};

TEST_F(SealerTest, DefaultKeyPathFollowsXdgConfigHome) {
    EXPECT_EQ(SodiumPasswordSealer::defaultKeyPath(), keyPath());
}

struct PasswordCase {
    const char* name;
    QString password;
};

// Must be in the same namespace as PasswordCase for GoogleTest to find it; otherwise a failing
// case would be shown as raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.name;
}

class SealerRoundTripTest : public SealerTest,
                            public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(SealerRoundTripTest, SealedValueIsOneAsciiLineThatOpensAgain) {
    const QString password = GetParam().password;
    const SealResult sealed = sealer->seal(password);
    ASSERT_TRUE(sealed.ok()) << int(sealed.failure.kind);
    // Success means more than ok(): the whole failure record must equal a default-made one, with
    // no leftover place or detail.
    EXPECT_EQ(sealed.failure, Failure{});
    EXPECT_TRUE(sealed.sealed.startsWith(kPrefix)) << sealed.sealed.toStdString();
    // The bounds leave out the blank (0x20) and control characters, so a sealed value can have no
    // line break and nothing that trimming would remove.
    for (const QChar c : sealed.sealed)
        EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7f) << "printable ASCII only";
    EXPECT_FALSE(sealed.sealed.contains(u'='));
    // Every string contains the empty string, so the check below would fail for the Empty case
    // without this guard.
    if (!password.isEmpty()) {
        EXPECT_FALSE(sealed.sealed.contains(password));
    }
    EXPECT_TRUE(sealer->looksSealed(sealed.sealed));

    const std::optional<QString> opened = sealer->unseal(sealed.sealed);
    ASSERT_TRUE(opened.has_value()) << int(sealer->unsealFailure().kind);
    EXPECT_EQ(*opened, password);

    // Another instance over the same key file opens it too: the key lasts between runs.
    SodiumPasswordSealer again(keyPath());
    // Compares an optional with a plain string: an empty optional equals no string, so a failed
    // unseal fails here too, even for the empty password.
    EXPECT_EQ(again.unseal(sealed.sealed), password);
}

// The empty password is a null QString, which Qt compares equal to an empty one. LooksSealedItself
// proves that a password starting with the prefix is sealed like any other and comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Passwords, SealerRoundTripTest,
    ::testing::Values(PasswordCase{"Ascii", QStringLiteral("hunter2")}, PasswordCase{"Empty", {}},
                      PasswordCase{"BlanksAtBothEnds", QStringLiteral(" spaces at both ends ")},
                      PasswordCase{"Japanese", QStringLiteral("パスワード秘密")},
                      PasswordCase{"LooksSealedItself", QStringLiteral("vantrel-sealed:v1:AAAA")},
                      PasswordCase{"Long", QString(1000, u'p')}),
    [](const ::testing::TestParamInfo<PasswordCase>& caseInfo) {
        // GoogleTest puts this into the test's name, so case names must be unique and hold only
        // ASCII letters, digits or underscores.
        return std::string(caseInfo.param.name);
    });

TEST_F(SealerTest, EachSealUsesAFreshNonce) {
    QSet<QString> seen;
    for (int i = 0; i < 5; ++i) {
        const SealResult sealed = sealer->seal(QStringLiteral("same"));
        ASSERT_TRUE(sealed.ok());
        // A set drops duplicates: if two of the five sealed texts were equal, the size at the end
        // would be 4 or less.
        seen.insert(sealed.sealed);
        EXPECT_EQ(sealer->unseal(sealed.sealed), QStringLiteral("same"));
    }
    EXPECT_EQ(seen.size(), 5);
}

TEST_F(SealerTest, LooksSealedIsThePrefix) {
    EXPECT_TRUE(sealer->looksSealed(kPrefix + "abc"));
    // Any version counts as sealed here, though unseal opens only v1. A value of an unknown
    // version is thus not mistaken for a plain password.
    EXPECT_TRUE(sealer->looksSealed(QStringLiteral("vantrel-sealed:v9:future")));
    EXPECT_FALSE(sealer->looksSealed(QStringLiteral("hunter2")));
    EXPECT_FALSE(sealer->looksSealed(QString()));
    // The match is at the very start, with no trimming, so one leading blank makes it an ordinary
    // text.
    EXPECT_FALSE(sealer->looksSealed(QStringLiteral(" vantrel-sealed:v1:abc")));
}

TEST_F(SealerTest, KeyFileIsMadeAtTheFirstSealOnlyAndIsPrivate) {
    // Runs before any seal, while there is no key. The failure must name the missing key file, not
    // blame the sealed value.
    EXPECT_FALSE(sealer->unseal(
        kPrefix + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_EQ(sealer->unsealFailure().step, FailureStep::UnsealPassword);
    EXPECT_EQ(sealer->unsealFailure().kind, FailureKind::FileMissing);
    EXPECT_EQ(sealer->unsealFailure().place, keyPath());
    EXPECT_FALSE(QFileInfo::exists(config.filePath("vantrel"))) << "unseal creates nothing";

    ASSERT_TRUE(sealer->seal(QStringLiteral("x")).ok());
    EXPECT_TRUE(QFileInfo(keyPath()).isFile());
    EXPECT_EQ(QFileInfo(keyPath()).size(), 32);
    EXPECT_EQ(modeOf(keyPath()), 0600u);
    EXPECT_EQ(modeOf(config.filePath("vantrel")), 0700u);
    // QDir leaves out dot files unless Hidden is given, so a temporary key with a leading dot
    // would otherwise go unseen.
    EXPECT_EQ(QDir(config.filePath("vantrel"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("password.key")})
        << "no temporary key file is left";

    QFile key(keyPath());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray first = key.readAll();
    key.close();
    // The file is closed before this seal and opened again after it, so the second readAll starts
    // at the first byte and sees what is on disk now.
    ASSERT_TRUE(sealer->seal(QStringLiteral("y")).ok());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), first) << "later seals reuse the key";
}

TEST_F(SealerTest, MissingParentDirectoriesAreMadePrivate) {
    // Two levels are missing, a and b, and both must come out as 0700, not just the one that holds
    // the key.
    const QString deep = config.filePath(QStringLiteral("a/b/password.key"));
    SodiumPasswordSealer deepSealer(deep);
    ASSERT_TRUE(deepSealer.seal(QStringLiteral("x")).ok());
    EXPECT_EQ(modeOf(config.filePath("a")), 0700u);
    EXPECT_EQ(modeOf(config.filePath("a/b")), 0700u);
    EXPECT_EQ(modeOf(deep), 0600u);
}

// A key file that is there but must not be used.
struct UnsafeKeyCase {
    const char* name;
    // A plain function pointer, so the lambdas in the case list must capture nothing; the path is
    // all they get.
    void (*spoil)(const QString& keyPath);
    FailureKind kind;
    int number; // the mode or the size the failure names
};

void PrintTo(const UnsafeKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsafeKeyTest : public SealerTest, public ::testing::WithParamInterface<UnsafeKeyCase> {};

TEST_P(UnsafeKeyTest, IsRefusedWithAReason) {
    // This seal makes the valid key that spoil then damages, and gives a value that could be
    // opened before the damage.
    const SealResult good = sealer->seal(QStringLiteral("secret"));
    ASSERT_TRUE(good.ok());
    GetParam().spoil(keyPath());
    QFile keyFile(keyPath());
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    // Read after the spoiling, so the last check compares with the spoiled bytes: the sealer must
    // neither repair nor replace them.
    const QByteArray keyBefore = keyFile.readAll();
    keyFile.close();

    // The same sealer has just used the good key, so this passes only if the key file is checked
    // again at each call and not remembered from the first.
    const SealResult sealed = sealer->seal(QStringLiteral("secret"));
    EXPECT_FALSE(sealed.ok());
    EXPECT_TRUE(sealed.sealed.isEmpty());
    EXPECT_EQ(sealed.failure.step, FailureStep::SealPassword);
    EXPECT_EQ(sealed.failure.kind, GetParam().kind);
    EXPECT_EQ(sealed.failure.number, GetParam().number);
    EXPECT_EQ(sealed.failure.place, keyPath());
    EXPECT_EQ(sealed.failure.remedy, Remedy::RemoveKeyFile);

    EXPECT_FALSE(sealer->unseal(good.sealed).has_value());
    Failure unsealed = sealer->unsealFailure();
    EXPECT_EQ(unsealed.step, FailureStep::UnsealPassword);
    // The two failures may differ only in their step. With that made equal, one comparison covers
    // kind, number, place, remedy and the rest.
    unsealed.step = FailureStep::SealPassword;
    EXPECT_EQ(unsealed, sealed.failure) << "the seal and the unseal tell the same fault";

    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keyFile.readAll(), keyBefore) << "an unusable key is left for the user to see";
}

INSTANTIATE_TEST_SUITE_P(
    KeyFile, UnsafeKeyTest,
    ::testing::Values(UnsafeKeyCase{"GroupReadable",
                                    [](const QString& path) {
                                        ::chmod(QFile::encodeName(path).constData(), 0640);
                                    },
                                    FailureKind::KeyOpenToOthers, 0640},
                      UnsafeKeyCase{"WorldReadable",
                                    [](const QString& path) {
                                        ::chmod(QFile::encodeName(path).constData(), 0604);
                                    },
                                    FailureKind::KeyOpenToOthers, 0604},
                      UnsafeKeyCase{"TooShort",
                                    [](const QString& path) {
                                        QFile file(path);
                                        // Truncating an existing file keeps its 0600 mode, so the
                                        // size, 5 bytes, is the only fault.
                                        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                                            file.write("short");
                                    },
                                    FailureKind::KeyUnavailable, 5},
                      UnsafeKeyCase{"TooLong",
                                    [](const QString& path) {
                                        QFile file(path);
                                        // Appending one byte to the 32-byte key gives the 33 that
                                        // the failure must report.
                                        if (file.open(QIODevice::Append))
                                            file.write("x");
                                    },
                                    FailureKind::KeyUnavailable, 33}),
    [](const ::testing::TestParamInfo<UnsafeKeyCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST_F(SealerTest, KeyDirectoryThatCannotBeMadeFailsTheSeal) {
    // An empty regular file takes the directory's name, so looking up password.key beneath it
    // gives ENOTDIR, not the ENOENT of a key that is merely missing.
    QFile blocker(config.filePath(QStringLiteral("vantrel")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SealResult sealed = sealer->seal(QStringLiteral("secret"));
    EXPECT_FALSE(sealed.ok());
    EXPECT_TRUE(sealed.sealed.isEmpty());
    EXPECT_EQ(sealed.failure.step, FailureStep::SealPassword);
    // The key's path cannot even be looked at: a file stands where its directory belongs.
    EXPECT_EQ(sealed.failure.kind, FailureKind::FileUnreadable);
    EXPECT_EQ(sealed.failure.place, keyPath());
    EXPECT_EQ(sealed.failure.detail, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

TEST_F(SealerTest, DamagedValuesDoNotOpen) {
    const SealResult sealed = sealer->seal(QStringLiteral("secret"));
    ASSERT_TRUE(sealed.ok());
    QString flipped = sealed.sealed;
    // Halfway through the encoded part: for a sealed text of 80 characters, 18 + 62 / 2 = 49.
    const qsizetype middle = kPrefix.size() + (flipped.size() - kPrefix.size()) / 2;
    // Swapping A for B and anything else for A always changes the character, whatever the random
    // output holds there.
    flipped[middle] = flipped[middle] == u'A' ? u'B' : u'A';
    QString nonceChanged = sealed.sealed;
    nonceChanged[kPrefix.size()] = nonceChanged[kPrefix.size()] == u'A' ? u'B' : u'A';

    const QStringList damaged{
        flipped,
        nonceChanged,
        sealed.sealed.left(sealed.sealed.size() - 1),
        sealed.sealed + "A",
        kPrefix,
        kPrefix + "AAAA",
        kPrefix + "not base64!",
        kPrefix + sealed.sealed.mid(kPrefix.size()) + "==",
        kPrefix + QStringLiteral("秘密"),
        QStringLiteral("vantrel-sealed:v2:") + sealed.sealed.mid(kPrefix.size()),
        QStringLiteral("hunter2"),
    };
    for (const QString& line : damaged) {
        EXPECT_FALSE(sealer->unseal(line).has_value()) << line.toStdString();
        // Copied straight after the unseal it belongs to, since the next unseal sets the failure
        // anew.
        const Failure why = sealer->unsealFailure();
        EXPECT_EQ(why.step, FailureStep::UnsealPassword) << line.toStdString();
        EXPECT_TRUE(why.kind == FailureKind::SealedValueDamaged ||
                    why.kind == FailureKind::UnknownSealedForm)
            << line.toStdString() << " " << int(why.kind);
    }
    // After all those refusals the untouched value still opens with the same sealer, and the
    // success clears the failure left by the last bad one.
    EXPECT_EQ(sealer->unseal(sealed.sealed), QStringLiteral("secret"));
    EXPECT_EQ(sealer->unsealFailure(), Failure{});
    // A newer build's form is not taken for a damaged value of this one.
    sealer->unseal(QStringLiteral("vantrel-sealed:v2:") + sealed.sealed.mid(kPrefix.size()));
    EXPECT_EQ(sealer->unsealFailure().kind, FailureKind::UnknownSealedForm);
    sealer->unseal(flipped);
    EXPECT_EQ(sealer->unsealFailure().kind, FailureKind::SealedValueDamaged);
}

// What is at the key's path is not a regular file of the user's own: refused at once, never
// waited on (a FIFO would hold the tool before its window shows) and never followed.
struct NotAKeyFileCase {
    const char* name;
    void (*replace)(const QString& keyPath);
    // Compared as an int with the failure's number, which for this kind carries the file type
    // found at the path.
    FileType type;
};

void PrintTo(const NotAKeyFileCase& c, std::ostream* os) {
    *os << c.name;
}

class NotAKeyFileTest : public SealerTest, public ::testing::WithParamInterface<NotAKeyFileCase> {};

TEST_P(NotAKeyFileTest, IsRefusedWithoutWaiting) {
    const SealResult good = sealer->seal(QStringLiteral("secret"));
    ASSERT_TRUE(good.ok());
    GetParam().replace(keyPath());

    // A thread stuck in open() cannot be stopped: a hang ends the process with a message.
    auto outcome = std::async(std::launch::async, [this, &good] {
        // The worker uses the fixture's sealer while the test thread only waits; that thread
        // touches the sealer again only after the result is ready, so the two never use it at
        // once.
        const SealResult sealed = sealer->seal(QStringLiteral("secret"));
        const bool opened = sealer->unseal(good.sealed).has_value();
        return std::make_pair(sealed, opened);
    });
    if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "the sealer hung on the key file\n");
        // Returning would not help: the destructor of a future from std::async waits for its
        // thread. _Exit ends the process without running destructors.
        std::_Exit(1);
    }
    const auto [sealed, opened] = outcome.get();
    EXPECT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.failure.kind, FailureKind::NotRegularFile);
    EXPECT_EQ(sealed.failure.number, static_cast<int>(GetParam().type));
    EXPECT_EQ(sealed.failure.place, keyPath());
    EXPECT_FALSE(opened);
    EXPECT_EQ(sealer->unsealFailure().kind, FailureKind::NotRegularFile);
    EXPECT_EQ(sealer->unsealFailure().number, static_cast<int>(GetParam().type));
}

INSTANTIATE_TEST_SUITE_P(
    KeyFile, NotAKeyFileTest,
    ::testing::Values(NotAKeyFileCase{"Fifo",
                                      [](const QString& path) {
                                          // The real key has to go first, as mkfifo fails when the
                                          // path already exists. Opening a FIFO for reading
                                          // normally blocks until a writer comes, which is the
                                          // hang being tested for.
                                          QFile::remove(path);
                                          ::mkfifo(QFile::encodeName(path).constData(), 0600);
                                      },
                                      FileType::Fifo},
                      NotAKeyFileCase{"LinkToTheRealKey",
                                      [](const QString& path) {
                                          const QString moved = path + QStringLiteral(".real");
                                          // The link leads to the valid key with its mode and
                                          // bytes unchanged, so being a link is the only ground
                                          // for refusal.
                                          QFile::rename(path, moved);
                                          ::symlink(QFile::encodeName(moved).constData(),
                                                    QFile::encodeName(path).constData());
                                      },
                                      FileType::Link}),
    [](const ::testing::TestParamInfo<NotAKeyFileCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

} // namespace
