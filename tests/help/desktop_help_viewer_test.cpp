// DesktopHelpViewer against the real xdg-open, with a private environment that decides which
// "browser" it finds: none, one that fails, a recorder, or one that takes its time.
#include "help/desktop_help_viewer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <ostream>

namespace vantrel {
// Failures in test output as their fields, not their bytes.
void PrintTo(const Failure& f, std::ostream* os) {
    *os << "{step " << static_cast<int>(f.step) << ", kind " << static_cast<int>(f.kind)
        << ", place \"" << f.place.toStdString() << "\", detail \"" << f.detail.toStdString()
        << "\", remedy " << static_cast<int>(f.remedy) << ", number " << f.number << "}";
}
} // namespace vantrel

using namespace vantrel;

namespace {

// Pumps events until `ready` holds or the bound passes; a hang fails, it does not block.
template <typename Ready> bool waitFor(Ready ready, int boundMs = 10000) {
    QDeadlineTimer deadline(boundMs);
    while (!ready() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return ready();
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class DesktopHelpViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        page = dir.filePath(QStringLiteral("ヘルプ/index.html"));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("ヘルプ"))));
        write(page, "<html></html>");
        // xdg-open as on a bare X-less desktop: no desktop environment it knows, no mailcap
        // rule, so BROWSER alone decides.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP"})
            saved.emplace_back(name, qgetenv(name)), qunsetenv(name);
        for (const char* name : {"BROWSER", "MAILCAPS", "HOME"})
            saved.emplace_back(name, qgetenv(name));
        write(dir.filePath(QStringLiteral("mailcap")), "");
        qputenv("MAILCAPS", QFile::encodeName(dir.filePath(QStringLiteral("mailcap"))));
        qputenv("HOME", QFile::encodeName(dir.path()));
        record = dir.filePath(QStringLiteral("opened.txt"));
    }
    void TearDown() override {
        for (const auto& [name, value] : saved)
            value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A browser that writes its argument to the record, after `delay` seconds.
    QString browserScript(const char* name, const QByteArray& body) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        write(path, "#!/bin/sh\n" + body + "\n");
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
        return path;
    }
    void useBrowser(const QString& command) { qputenv("BROWSER", QFile::encodeName(command)); }

    // One request; the answer, or nullopt when none came within the bound.
    std::optional<Failure> request(DesktopHelpViewer& viewer, const QString& path) {
        std::optional<Failure> answer;
        QObject context;
        viewer.showPage(path, &context, [&](const Failure& failure) { answer = failure; });
        EXPECT_FALSE(answer.has_value()) << "the viewer waited for its answer";
        waitFor([&] { return answer.has_value(); });
        return answer;
    }

    QTemporaryDir dir;
    QString page;
    QString record;
    std::vector<std::pair<QByteArray, QByteArray>> saved;
};

TEST_F(DesktopHelpViewerTest, EachRequestOpensThePageAnewAndSucceeds) {
    useBrowser(
        browserScript("recorder", "printf '%s\\n' \"$1\" >> '" + QFile::encodeName(record) + "'"));
    DesktopHelpViewer viewer;
    EXPECT_EQ(request(viewer, page), Failure());
    EXPECT_EQ(request(viewer, page), Failure());
    const QString url = QUrl::fromLocalFile(page).toString();
    EXPECT_EQ(readAll(record), url + u'\n' + url + u'\n');
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
}

TEST_F(DesktopHelpViewerTest, NoBrowserIsReportedWithTheReasonAndThePath) {
    useBrowser(QStringLiteral("/bin/false"));
    DesktopHelpViewer viewer;
    // xdg-open's own last words, without the page's URL.
    EXPECT_EQ(request(viewer, page),
              (Failure{FailureStep::OpenHelp, FailureKind::NoBrowser, page,
                       QStringLiteral("xdg-open: no method available for opening"),
                       Remedy::OpenHelpByHand}));
}

TEST_F(DesktopHelpViewerTest, OpenerThatCannotStartIsReported) {
    DesktopHelpViewer::Options options;
    options.opener = dir.filePath(QStringLiteral("no-such-opener"));
    DesktopHelpViewer viewer(options);
    const std::optional<Failure> answer = request(viewer, page);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->step, FailureStep::OpenHelp);
    EXPECT_EQ(answer->kind, FailureKind::BrowserFailed);
    EXPECT_EQ(answer->place, page);
    EXPECT_EQ(answer->remedy, Remedy::OpenHelpByHand);
    // The opener's name, then Qt's words for why it did not start.
    EXPECT_TRUE(answer->detail.startsWith(options.opener + QStringLiteral(": ")))
        << answer->detail.toStdString();
    EXPECT_GT(answer->detail.size(), options.opener.size() + 2);
}

TEST_F(DesktopHelpViewerTest, MissingPageIsReportedAndNothingIsStarted) {
    useBrowser(
        browserScript("recorder", "printf '%s\\n' \"$1\" >> '" + QFile::encodeName(record) + "'"));
    DesktopHelpViewer viewer;
    const QString missing = dir.filePath(QStringLiteral("nothing/index.html"));
    EXPECT_EQ(
        request(viewer, missing),
        (Failure{FailureStep::OpenHelp, FailureKind::FileMissing, missing, {}, Remedy::Reinstall}));
    EXPECT_EQ(viewer.runningOpeners(), 0);
    EXPECT_FALSE(QFile::exists(record));
}

// A browser that xdg-open has to keep in the foreground: past the bound the user is told to
// look, and the browser is left running.
TEST_F(DesktopHelpViewerTest, SlowOpenerIsReportedButNotKilled) {
    const QByteArray marks = QFile::encodeName(record);
    useBrowser(browserScript("slow", "echo started >> '" + marks + "'; sleep 2; echo done >> '" +
                                         marks + "'"));
    DesktopHelpViewer::Options options;
    options.answerTimeoutMs = 300;
    DesktopHelpViewer viewer(options);
    QElapsedTimer clock;
    clock.start();
    const std::optional<Failure> answer = request(viewer, page);
    ASSERT_TRUE(answer.has_value());
    EXPECT_LT(clock.elapsed(), 1900); // answered at the bound, not when the browser ended
    Failure noAnswer{
        FailureStep::OpenHelp, FailureKind::BrowserNoAnswer, page, {}, Remedy::OpenHelpByHand};
    noAnswer.number = 1; // seconds, rounded up
    EXPECT_EQ(*answer, noAnswer);
    EXPECT_EQ(viewer.runningOpeners(), 1);
    EXPECT_TRUE(waitFor([&] { return readAll(record) == QStringLiteral("started\ndone\n"); }));
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
}

TEST_F(DesktopHelpViewerTest, NoAnswerOnceTheAskerHasGone) {
    useBrowser(QStringLiteral("/bin/false"));
    DesktopHelpViewer viewer;
    bool called = false;
    {
        QObject context;
        viewer.showPage(page, &context, [&](const Failure&) { called = true; });
    }
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// xdg-open's exit codes, each as the kind it means; the opener's words stay the detail.
TEST(HelpFailures, ExitCodesBecomeKinds) {
    const QString path = QStringLiteral("/opt/vantrel/index.html");
    const struct {
        int code;
        FailureKind kind;
        int number;
    } cases[] = {{1, FailureKind::BrowserFailed, 1},
                 {2, FailureKind::FileMissing, -1},
                 {3, FailureKind::NoBrowser, -1},
                 {4, FailureKind::BrowserFailed, 4},
                 {7, FailureKind::BrowserFailed, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Failure expected{FailureStep::OpenHelp, c.kind, path, QStringLiteral("raw words"),
                         Remedy::OpenHelpByHand};
        expected.number = c.number;
        EXPECT_EQ(help_failures::openerFailed(path, c.code, QStringLiteral("raw words")), expected);
    }
    const Failure crashed =
        help_failures::openerCrashed(path, QStringLiteral("xdg-open"), QStringLiteral("crashed"));
    EXPECT_EQ(crashed.kind, FailureKind::BrowserFailed);
    EXPECT_EQ(crashed.detail, QStringLiteral("xdg-open: crashed"));
}

} // namespace
