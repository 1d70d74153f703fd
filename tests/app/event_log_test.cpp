// The event log: where it lives, its permissions, one line per write, masking, rotation and
// writers on several threads.
#include "app/event_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. WriterProcess passes it on so that its child runs
// in the test's environment.
extern char** environ;

namespace {

namespace eventlog = vantrel::eventlog;

// A file that cannot be opened gives an empty list, so a rotated file that does not exist simply
// adds no lines.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.isEmpty() || text.endsWith(u'\n')) << "a line is cut: " << path.toStdString();
    // Without this the split would add an empty last entry: "a\nb\n" becomes "a\nb" and gives two
    // lines.
    text.chop(text.endsWith(u'\n') ? 1 : 0);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// lstat() reports on the path itself, not on a link's target. If it fails, the zeroed struct
// yields mode 0, which matches none of the expected modes either.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// "2026-12-22T09:15:02.123+09:00 " before the text.
const QRegularExpression kLine(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (.*)$"));

// Group 1 is the time zone, so the message is group 2. A line without a valid time stamp fails the
// test here and gives an empty text.
QString textOf(const QString& line) {
    const QRegularExpressionMatch match = kLine.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    return match.captured(2);
}

// Gives each test its own temporary directory and puts back what the whole process shares: the
// open log, the registered secrets and two environment variables. The log's functions are free
// functions, so state left by one test would reach the next.
class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        savedState_ = qgetenv("XDG_STATE_HOME");
        // qgetenv() returns an empty array both for an unset and for an empty variable; this flag
        // lets TearDown() restore the right one.
        hadState_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        savedHome_ = qgetenv("HOME");
    }
    // Runs before the fixture is destroyed, so the log is closed before QTemporaryDir removes its
    // directory.
    void TearDown() override {
        eventlog::close();
        eventlog::setSecrets({});
        if (hadState_)
            qputenv("XDG_STATE_HOME", savedState_);
        else
            qunsetenv("XDG_STATE_HOME");
        qputenv("HOME", savedHome_);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QByteArray savedState_;
    QByteArray savedHome_;
    bool hadState_ = false;
};

TEST_F(EventLog, LivesUnderXdgStateHomeElseUnderTheHomeDirectory) {
    // HOME points into the temporary directory, so the fallback path is predictable and does not
    // lead to the real user's log.
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
    struct Case {
        const char* value; // nullptr: unset
        QString expected;
    };
    const QString home = path(QStringLiteral("home"));
    // An unset, an empty and a relative value must all fall back to HOME. The last value ends in a
    // slash, which must not be doubled in the result.
    const std::vector<Case> cases{
        {nullptr, home + QStringLiteral("/.local/state/vantrel/vantrel.log")},
        {"", home + QStringLiteral("/.local/state/vantrel/vantrel.log")},
        // A relative value is ignored: the XDG rule.
        {"relative/state", home + QStringLiteral("/.local/state/vantrel/vantrel.log")},
        {"/srv/state/", QStringLiteral("/srv/state/vantrel/vantrel.log")},
    };
    for (const Case& c : cases) {
        if (c.value)
            qputenv("XDG_STATE_HOME", c.value);
        else
            qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(eventlog::defaultPath(), c.expected) << (c.value ? c.value : "(unset)");
    }

    // The state directory does not exist yet, so open() has to create the whole path, and it must
    // choose the same one that defaultPath() computes.
    qputenv("XDG_STATE_HOME", QFile::encodeName(path(QStringLiteral("state"))));
    ASSERT_EQ(eventlog::open(false), QString());
    EXPECT_EQ(eventlog::path(), path(QStringLiteral("state/vantrel/vantrel.log")));
    eventlog::write(QStringLiteral("起動"));
    const QStringList lines = readLines(path(QStringLiteral("state/vantrel/vantrel.log")));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("起動"));
}

TEST_F(EventLog, FileIsPrivateInAPrivateDirectoryEvenWhenTheyExistedWider) {
    // Neither directory exists: both levels must be created as 0700, not just the last one.
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("a/b/vantrel.log")), false), QString());
    EXPECT_EQ(modeOf(path(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("a/b"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("a/b/vantrel.log"))), 0600u);
    eventlog::close();

    // What mkpath() and QFile create depends on the umask, so chmod() sets exactly 0755 and 0644.
    // Otherwise a strict umask could make the test pass with nothing to narrow.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("wide"))));
    ::chmod(QFile::encodeName(path(QStringLiteral("wide"))).constData(), 0755);
    QFile old(path(QStringLiteral("wide/vantrel.log")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier line\n");
    old.close();
    ::chmod(QFile::encodeName(old.fileName()).constData(), 0644);
    ASSERT_EQ(eventlog::openAt(old.fileName(), false), QString());
    EXPECT_EQ(modeOf(path(QStringLiteral("wide"))), 0700u);
    EXPECT_EQ(modeOf(old.fileName()), 0600u);
    eventlog::write(QStringLiteral("next"));
    const QStringList lines = readLines(old.fileName());
    ASSERT_EQ(lines.size(), 2); // appended, not replaced
    EXPECT_EQ(lines[0], QStringLiteral("earlier line"));
}

// The link points to an existing empty file, so a log that followed it would open without trouble
// and the target would grow. Opening must fail, leave no current path and turn the later write
// into one without effect.
TEST_F(EventLog, NeverWritesThroughASymbolicLink) {
    QFile target(path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("logs"))));
    ASSERT_TRUE(QFile::link(target.fileName(), path(QStringLiteral("logs/vantrel.log"))));
    EXPECT_NE(eventlog::openAt(path(QStringLiteral("logs/vantrel.log")), false), QString());
    EXPECT_EQ(eventlog::path(), QString());
    eventlog::write(QStringLiteral("must not land"));
    EXPECT_EQ(QFileInfo(target.fileName()).size(), 0);
}

// What the message area is told at start: nothing when the log opened, why when it did not.
TEST_F(EventLog, AFailedOpenLeavesANoticeForTheMessageArea) {
    // A plain file takes the name of the first directory the log needs, so opening fails even for
    // a user whom permissions do not stop.
    QFile blocker(path(QStringLiteral("state")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the directory must be
    blocker.close();
    const QString error =
        eventlog::openAt(path(QStringLiteral("state/vantrel/vantrel.log")), false);
    ASSERT_NE(error, QString());
    const QString notice = eventlog::openFailureNotice();
    // The notice is two lines: the fixed sentence and then the very text openAt() returned.
    const QStringList lines = notice.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << notice.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ログを書けません。記録なしで動作を続けます")))
        << notice.toStdString();
    EXPECT_EQ(lines[1], error) << "the system's words on their own line";

    // A later successful open must clear the notice, or the message area would go on reporting a
    // problem that is over.
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false), QString());
    EXPECT_EQ(eventlog::openFailureNotice(), QString());
}

TEST_F(EventLog, EachWriteIsOneLineWithControlCharactersMadeVisible) {
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false), QString());
    struct Case {
        QString written;
        QString logged;
    };
    const std::vector<Case> cases{
        {QStringLiteral("送信エラー\n(Connection refused)"),
         QStringLiteral("送信エラー\\n(Connection refused)")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\\r\\nb")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\\there")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("esc\x1b del\x7f"),
         QStringLiteral("nul\\x00esc\\x1b del\\x7f")},
        {QStringLiteral("next") + QChar(0x2028) + QStringLiteral("line") + QChar(0x85),
         QStringLiteral("next\\u2028line\\u0085")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        eventlog::write(c.written);
    const QStringList lines = readLines(path(QStringLiteral("vantrel.log")));
    // A line break that got through raw would give more lines than writes. This must be an ASSERT
    // because the loop below indexes both lists together.
    ASSERT_EQ(lines.size(), qsizetype(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(textOf(lines[qsizetype(i)]), cases[i].logged) << i;
}

TEST_F(EventLog, RegisteredSecretsAreMasked) {
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false), QString());
    // The empty string matches at every position, so it has to be ignored as a secret. The real
    // one is nine characters long, contains a space and a non-ASCII letter, occurs twice in the
    // message and must come out as eight asterisks each time.
    eventlog::setSecrets({QStringLiteral("p@ss wörd"), QString()});
    eventlog::write(
        QStringLiteral("ログイン失敗: user pc@example.test pass p@ss wörd (p@ss wörd)"));
    // Each call replaces the list, so after an empty one the same text is logged as it is.
    eventlog::setSecrets({});
    eventlog::write(QStringLiteral("after p@ss wörd"));
    const QStringList lines = readLines(path(QStringLiteral("vantrel.log")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(textOf(lines[0]),
              QStringLiteral("ログイン失敗: user pc@example.test pass ******** (********)"));
    EXPECT_EQ(textOf(lines[1]), QStringLiteral("after p@ss wörd"));
}

// Writes far more than two files can hold, then checks that only the log and one older file
// remain, that both respect the limit and that together they hold the newest lines.
TEST_F(EventLog, RotatesAtItsSizeKeepingOneOlderFile) {
    const qint64 limit = 400;
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false, limit), QString());
    const int count = 40; // about 45 bytes each: several rotations
    for (int i = 0; i < count; ++i)
        eventlog::write(QStringLiteral("line %1").arg(i, 3, 10, QChar(u'0')));
    const QStringList current = readLines(path(QStringLiteral("vantrel.log")));
    const QStringList older = readLines(path(QStringLiteral("vantrel.log.1")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("vantrel.log.2"))));
    EXPECT_LE(QFileInfo(path(QStringLiteral("vantrel.log"))).size(), limit);
    EXPECT_LE(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit);
    // The older file must have been well filled when it was moved; rotating too early would leave
    // it at 200 bytes or less.
    EXPECT_GT(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit / 2);
    ASSERT_FALSE(current.isEmpty());
    ASSERT_FALSE(older.isEmpty());
    // The two files hold the newest lines, in order, without a gap.
    const QStringList both = older + current;
    const int first = count - int(both.size());
    for (qsizetype i = 0; i < both.size(); ++i)
        EXPECT_EQ(textOf(both[i]),
                  QStringLiteral("line %1").arg(first + int(i), 3, 10, QChar(u'0')));
    // Rotation creates a new log, which must be as private as the first, and the moved file must
    // keep its mode.
    EXPECT_EQ(modeOf(path(QStringLiteral("vantrel.log"))), 0600u);
    EXPECT_EQ(modeOf(path(QStringLiteral("vantrel.log.1"))), 0600u);
}

// Each thread's lines arrive whole, in its own order; with a small limit the rotation under
// concurrent writers still leaves only whole lines and files within the limit.
TEST_F(EventLog, WritersOnSeveralThreadsNeverMixTheirLines) {
    const int threads = 6;
    const int perThread = 400;
    // The fixed run of 60 x up to the end of the line makes a cut or mixed line fail to match.
    const QRegularExpression body(QStringLiteral("^thread (\\d) line (\\d+) x{60}$"));
    // The default limit must hold all 2400 lines without rotating, while 8 KiB forces many
    // rotations during the writing. The branches at the end of the loop check the two cases
    // differently.
    for (const qint64 limit : {eventlog::kDefaultRotateBytes, qint64(8 * 1024)}) {
        SCOPED_TRACE(limit);
        // Both files of the previous pass must go, as openAt() appends to an existing log and the
        // counts would be wrong.
        QFile::remove(path(QStringLiteral("vantrel.log")));
        QFile::remove(path(QStringLiteral("vantrel.log.1")));
        ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false, limit), QString());
        std::vector<std::thread> writers;
        // t is captured by value, because the loop goes on changing it while the threads already
        // run.
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                const QString padding(60, u'x');
                for (int i = 0; i < perThread; ++i)
                    eventlog::write(
                        QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(padding));
            });
        for (std::thread& writer : writers)
            writer.join();
        eventlog::close();

        const QStringList lines = readLines(path(QStringLiteral("vantrel.log.1"))) +
                                  readLines(path(QStringLiteral("vantrel.log")));
        std::vector<int> next(threads, -1);
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = body.match(textOf(line));
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            const int t = match.captured(1).toInt();
            const int i = match.captured(2).toInt();
            EXPECT_GT(i, next[std::size_t(t)]) << line.toStdString(); // in order, never twice
            next[std::size_t(t)] = i;
        }
        if (limit == eventlog::kDefaultRotateBytes) {
            EXPECT_EQ(lines.size(), threads * perThread); // all of them, in one file
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("vantrel.log.1"))));
        } else {
            // The moved file must be within 200 bytes of the limit. A line here takes about 110
            // bytes, so that leaves room for one that no longer fitted.
            EXPECT_LE(QFileInfo(path(QStringLiteral("vantrel.log"))).size(), limit);
            EXPECT_LE(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit);
            // Rotation happens only when the next line would not fit.
            EXPECT_GT(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit - 200);
        }
    }
}

// A writer in a process of its own (tests/app/event_log_writer.cpp), held between opening the
// log and writing until go() is called; its lines are 2 ms apart, so the two interleave.
class WriterProcess {
public:
    // Starts the writer with its standard input and output on two pipes, then waits for one byte
    // from it, the sign that it is ready. The input pipe stays open for go().
    WriterProcess(const QString& log, qint64 rotateAt, const QString& tag, int lines) {
        int in[2];
        int out[2];
        // Leaves pid_ and go_ at -1, so ready() and finish() both return false.
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // If the child kept the writing end of its own input pipe, it could never see the end of
        // its input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // argv only points into these arrays, so they must live until posix_spawn() returns. The
        // last argument is the pause between lines, the 2 ms given in microseconds.
        QByteArrayList args{VANTREL_EVENT_LOG_WRITER,     QFile::encodeName(log),
                            QByteArray::number(rotateAt), tag.toUtf8(),
                            QByteArray::number(lines),    "2000"};
        std::vector<char*> argv;
        // By reference, since pointers into a loop copy would dangle after each round.
        for (QByteArray& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VANTREL_EVENT_LOG_WRITER, &actions, nullptr, argv.data(), environ) !=
            0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends have just been closed here. With the output pipe's writing end still
        // open in this process, the read() below would block forever if the child died before
        // reporting.
        go_ = in[1];
        char ready = 0;
        // A child that was not started is not waited for, and one that ends without a byte gives 0
        // from read(); both count as not ready.
        ready_ = pid_ > 0 && ::read(out[0], &ready, 1) == 1;
        ::close(out[0]);
    }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;
    // A failed ASSERT leaves the test early; the destructor still waits for the child, so no
    // zombie remains.
    ~WriterProcess() { finish(); }
    bool ready() const { return ready_; }
    void go() { (void)::write(go_, "g", 1); }
    // True when the writer ended by itself with status 0.
    bool finish() {
        // Both fields are reset to -1, so the destructor may call this again after the test did:
        // nothing is closed or waited for twice, and the second call returns false.
        if (go_ >= 0)
            ::close(go_);
        go_ = -1;
        if (pid_ <= 0)
            return false;
        int status = 0;
        const bool waited = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        // A writer killed by a signal has no exit status, so WIFEXITED must be checked first.
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool ready_ = false;
};

// Two instances write one log that is nearly full: one of them rotates it, and the other must
// neither go on writing the moved file nor rotate it again over the older lines. Every old line
// moves to vantrel.log.1 and no new line is lost.
TEST_F(EventLog, TwoInstancesRotatingOneLogKeepEveryLine) {
    const QString log = path(QStringLiteral("state/vantrel.log"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("state"))));
    const qint64 limit = eventlog::kDefaultRotateBytes;
    const int perWriter = 60; // about 10 KB from the two: one rotation, well short of a second
    const int runs = 3;
    int runsLosingOldLines = 0;
    int oldLinesLost = 0;
    int newLinesLost = 0;
    int oldLines = 0;
    // How the two processes interleave depends on timing, so the race is run three times, each
    // from fresh files.
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        QFile::remove(log);
        QFile::remove(log + QStringLiteral(".1"));
        {
            QFile old(log);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            QByteArray bytes;
            oldLines = 0;
            const QByteArray padding(64, 'o');
            // Stops at the first size within 3000 bytes of the limit, so the old lines fit without
            // rotation and the new ones soon force one.
            while (bytes.size() < limit - 3000)
                bytes += "2026-12-24T09:00:00.000+09:00 old line " +
                         QByteArray::number(oldLines++) + ' ' + padding + '\n';
            ASSERT_EQ(old.write(bytes), bytes.size());
        }
        // Each constructor returns once its writer is ready, so both have the same file open
        // before either writes. That way one of them is sure to hold a file that the other moves.
        WriterProcess a(log, limit, QStringLiteral("a"), perWriter);
        WriterProcess b(log, limit, QStringLiteral("b"), perWriter);
        ASSERT_TRUE(a.ready() && b.ready());
        a.go();
        b.go();
        ASSERT_TRUE(a.finish());
        ASSERT_TRUE(b.finish());

        const QStringList older = readLines(log + QStringLiteral(".1"));
        const QStringList current = readLines(log);
        // Counts old lines in the moved file only. A second rotation would have put newer lines
        // over them.
        const int oldKept = int(std::count_if(older.begin(), older.end(), [](const QString& l) {
            return l.contains(QStringLiteral(" old line "));
        }));
        const QRegularExpression newLine(QStringLiteral(" writer ([ab]) line (\\d+) n+$"));
        // Holds the number expected next from each writer, a at index 0 and b at 1. Unlike in the
        // thread test, gaps count as errors; the value then follows the line found, so one loss is
        // reported once and not for every line after it.
        std::vector<int> next{0, 0};
        int newKept = 0;
        for (const QString& line : older + current) {
            const QRegularExpressionMatch match = newLine.match(line);
            if (!match.hasMatch())
                continue;
            const std::size_t writer = match.captured(1) == QStringLiteral("a") ? 0 : 1;
            EXPECT_EQ(match.captured(2).toInt(), next[writer]) << line.toStdString();
            next[writer] = match.captured(2).toInt() + 1;
            ++newKept;
        }
        // The totals feed the summary printed at the end. If 118 of the 120 new lines were found,
        // newLinesLost grows by 2.
        oldLinesLost += oldLines - oldKept;
        newLinesLost += 2 * perWriter - newKept;
        runsLosingOldLines += oldKept < oldLines ? 1 : 0;
        EXPECT_EQ(oldKept, oldLines) << "every old line is in vantrel.log.1";
        EXPECT_EQ(newKept, 2 * perWriter) << "no new line is lost";
        EXPECT_LE(QFileInfo(log).size(), limit);
        EXPECT_LE(QFileInfo(log + QStringLiteral(".1")).size(), limit);
    }
    // Printed whether or not the checks passed, so a failing run shows how often lines went
    // missing and how many.
    std::printf("two instances rotating a log of %d old lines, %d runs: old lines lost in %d runs "
                "(%d lines in all), new lines lost %d\n",
                oldLines, runs, runsLosingOldLines, oldLinesLost, newLinesLost);
}

} // namespace
