// Saves killed with SIGKILL: the sealed password never stays behind in a temporary file, and a
// temporary that another save still holds is never taken away from it.
#include "settings/settings_file.h"
#include "settings/sodium_password_sealer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace vantrel;

namespace {

const SettingTexts kTexts{"pop.example.jp", "smtp.example.jp", "pc@example.jp", "secret",
                          "mob@docomo.ne.jp"};

class SettingsKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        sealer = std::make_unique<SodiumPasswordSealer>(SodiumPasswordSealer::defaultKeyPath());
        settings = std::make_unique<SettingsFile>(dir.filePath("kovel.ini"), *sealer);
    }
    // Everything in the directory but kovel.ini itself and the files a test put there.
    QStringList temporaries() const {
        QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("kovel.ini"));
        return names;
    }

    QTemporaryDir dir;
    QTemporaryDir config;
    std::unique_ptr<SodiumPasswordSealer> sealer;
    std::unique_ptr<SettingsFile> settings;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A child that saves over and over is killed at a random moment of its saves, 300 times; after
// each kill kovel.ini is whole, and after the next save no temporary is left.
TEST_F(SettingsKillTest, KilledSavesLeaveNoTemporaryAfterTheNextSave) {
    ASSERT_TRUE(settings->save(kTexts).ok()); // the key exists before the children start
    const int kills = 300;
    int leftAtKill = 0;    // kills after which a temporary was there before the next save
    int leftAfterSave = 0; // temporaries still there after the next save
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> delayMicroseconds(0, 3000);
    const QByteArray directory = QFile::encodeName(dir.path());
    for (int kill = 0; kill < kills; ++kill) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(VANTREL_SAVE_LOOP), const_cast<char*>(directory.data()),
                        nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, VANTREL_SAVE_LOOP, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ASSERT_EQ(spawned, 0);
        char started = 0;
        const ssize_t got = ::read(out[0], &started, 1);
        ::close(out[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_EQ(got, 1) << "the saving child did not start its saves";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself";

        const LoadResult loaded = settings->load();
        ASSERT_EQ(loaded.status, LoadResult::Status::Ok) << int(loaded.failure.kind);
        ASSERT_EQ(loaded.texts, kTexts) << "kovel.ini is whole after kill " << kill;
        if (!temporaries().isEmpty())
            ++leftAtKill;
        ASSERT_TRUE(settings->save(kTexts).ok());
        leftAfterSave += int(temporaries().size());
    }
    std::printf("%d kills during saves: a temporary left at %d of them, %d left after the next "
                "save\n",
                kills, leftAtKill, leftAfterSave);
    EXPECT_EQ(leftAfterSave, 0);
}

// Only our own temporaries whose saving process is gone are removed: not one another save still
// holds, not a look-alike name, not a link.
TEST_F(SettingsKillTest, TheNextSaveRemovesOnlyTemporariesNoSaveHolds) {
    const QString stale = dir.filePath(".kovel.ini.AbC123");
    const QString held = dir.filePath(".kovel.ini.XyZ789");
    writeFile(stale, "left by a killed save");
    writeFile(held, "another instance is saving");
    const QStringList others{".kovel.ini.bak", ".kovel.ini.AbC12", "kovel.ini.AbC123",
                             ".other.ini.AbC123"};
    for (const QString& name : others)
        writeFile(dir.filePath(name), "not ours");
    const QString elsewhere = dir.filePath("elsewhere");
    writeFile(elsewhere, "behind a link");
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(".kovel.ini.Link00")));
    // A lock of another open file description conflicts even within one process.
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    const SaveResult saved = settings->save(kTexts);
    ::close(holder);
    ASSERT_TRUE(saved.ok()) << int(saved.failure.kind);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(held)) << "a save in progress keeps its temporary";
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(".kovel.ini.Link00")).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere));
}

} // namespace
