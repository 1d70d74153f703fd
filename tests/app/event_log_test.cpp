// The event log: where it lives, its permissions, one line per write, masking, rotation and
// writers on several threads.
#include "app/event_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace eventlog = vantrel::eventlog;

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.isEmpty() || text.endsWith(u'\n')) << "a line is cut: " << path.toStdString();
    text.chop(text.endsWith(u'\n') ? 1 : 0);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// "2026-12-22T09:15:02.123+09:00 " before the text.
const QRegularExpression kLine(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (.*)$"));

QString textOf(const QString& line) {
    const QRegularExpressionMatch match = kLine.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    return match.captured(2);
}

class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        savedState_ = qgetenv("XDG_STATE_HOME");
        hadState_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        savedHome_ = qgetenv("HOME");
    }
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
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
    struct Case {
        const char* value; // nullptr: unset
        QString expected;
    };
    const QString home = path(QStringLiteral("home"));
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

    qputenv("XDG_STATE_HOME", QFile::encodeName(path(QStringLiteral("state"))));
    ASSERT_EQ(eventlog::open(false), QString());
    EXPECT_EQ(eventlog::path(), path(QStringLiteral("state/vantrel/vantrel.log")));
    eventlog::write(QStringLiteral("起動"));
    const QStringList lines = readLines(path(QStringLiteral("state/vantrel/vantrel.log")));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("起動"));
}

TEST_F(EventLog, FileIsPrivateInAPrivateDirectoryEvenWhenTheyExistedWider) {
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("a/b/vantrel.log")), false), QString());
    EXPECT_EQ(modeOf(path(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("a/b"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("a/b/vantrel.log"))), 0600u);
    eventlog::close();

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
    ASSERT_EQ(lines.size(), qsizetype(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(textOf(lines[qsizetype(i)]), cases[i].logged) << i;
}

TEST_F(EventLog, RegisteredSecretsAreMasked) {
    ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false), QString());
    eventlog::setSecrets({QStringLiteral("p@ss wörd"), QString()});
    eventlog::write(
        QStringLiteral("ログイン失敗: user pc@example.test pass p@ss wörd (p@ss wörd)"));
    eventlog::setSecrets({});
    eventlog::write(QStringLiteral("after p@ss wörd"));
    const QStringList lines = readLines(path(QStringLiteral("vantrel.log")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(textOf(lines[0]),
              QStringLiteral("ログイン失敗: user pc@example.test pass ******** (********)"));
    EXPECT_EQ(textOf(lines[1]), QStringLiteral("after p@ss wörd"));
}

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
    EXPECT_GT(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit / 2);
    ASSERT_FALSE(current.isEmpty());
    ASSERT_FALSE(older.isEmpty());
    // The two files hold the newest lines, in order, without a gap.
    const QStringList both = older + current;
    const int first = count - int(both.size());
    for (qsizetype i = 0; i < both.size(); ++i)
        EXPECT_EQ(textOf(both[i]),
                  QStringLiteral("line %1").arg(first + int(i), 3, 10, QChar(u'0')));
    EXPECT_EQ(modeOf(path(QStringLiteral("vantrel.log"))), 0600u);
    EXPECT_EQ(modeOf(path(QStringLiteral("vantrel.log.1"))), 0600u);
}

// Each thread's lines arrive whole, in its own order; with a small limit the rotation under
// concurrent writers still leaves only whole lines and files within the limit.
TEST_F(EventLog, WritersOnSeveralThreadsNeverMixTheirLines) {
    const int threads = 6;
    const int perThread = 400;
    const QRegularExpression body(QStringLiteral("^thread (\\d) line (\\d+) x{60}$"));
    for (const qint64 limit : {eventlog::kDefaultRotateBytes, qint64(8 * 1024)}) {
        SCOPED_TRACE(limit);
        QFile::remove(path(QStringLiteral("vantrel.log")));
        QFile::remove(path(QStringLiteral("vantrel.log.1")));
        ASSERT_EQ(eventlog::openAt(path(QStringLiteral("vantrel.log")), false, limit), QString());
        std::vector<std::thread> writers;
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
            EXPECT_LE(QFileInfo(path(QStringLiteral("vantrel.log"))).size(), limit);
            EXPECT_LE(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit);
            // Rotation happens only when the next line would not fit.
            EXPECT_GT(QFileInfo(path(QStringLiteral("vantrel.log.1"))).size(), limit - 200);
        }
    }
}

} // namespace
