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
    std::optional<QString> request(DesktopHelpViewer& viewer, const QString& path) {
        std::optional<QString> answer;
        QObject context;
        viewer.showPage(path, &context, [&](const QString& problem) { answer = problem; });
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
    EXPECT_EQ(request(viewer, page), QString());
    EXPECT_EQ(request(viewer, page), QString());
    const QString url = QUrl::fromLocalFile(page).toString();
    EXPECT_EQ(readAll(record), url + u'\n' + url + u'\n');
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
}

TEST_F(DesktopHelpViewerTest, NoBrowserIsReportedWithTheReasonAndThePath) {
    useBrowser(QStringLiteral("/bin/false"));
    DesktopHelpViewer viewer;
    const std::optional<QString> answer = request(viewer, page);
    ASSERT_TRUE(answer.has_value());
    const QString text = *answer;
    EXPECT_TRUE(text.startsWith(QStringLiteral("ヘルプページを開けませんでした。\n"
                                               "既定のブラウザが見つかりません。\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u'\n' + page + u'\n')) << text.toStdString();
    // xdg-open's own words come last, in a bracket.
    const QString last = text.section(u'\n', -1);
    EXPECT_TRUE(last.startsWith(QStringLiteral("[xdg-open: no method available")))
        << text.toStdString();
    EXPECT_EQ(last, QStringLiteral("[xdg-open: no method available for opening]"));
}

TEST_F(DesktopHelpViewerTest, OpenerThatCannotStartIsReported) {
    DesktopHelpViewer::Options options;
    options.opener = dir.filePath(QStringLiteral("no-such-opener"));
    DesktopHelpViewer viewer(options);
    const std::optional<QString> answer = request(viewer, page);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->startsWith(QStringLiteral("ヘルプページを開けませんでした。\n") +
                                   options.opener + QStringLiteral(" を起動できません")))
        << answer->toStdString();
    EXPECT_TRUE(answer->contains(u'\n' + page + u'\n'));
    EXPECT_TRUE(answer->section(u'\n', -1).startsWith(u'['));
}

TEST_F(DesktopHelpViewerTest, MissingPageIsReportedAndNothingIsStarted) {
    useBrowser(
        browserScript("recorder", "printf '%s\\n' \"$1\" >> '" + QFile::encodeName(record) + "'"));
    DesktopHelpViewer viewer;
    const QString missing = dir.filePath(QStringLiteral("nothing/index.html"));
    const std::optional<QString> answer = request(viewer, missing);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, help_messages::missingPage(missing));
    EXPECT_TRUE(answer->contains(missing));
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
    const std::optional<QString> answer = request(viewer, page);
    ASSERT_TRUE(answer.has_value());
    EXPECT_LT(clock.elapsed(), 1900); // answered at the bound, not when the browser ended
    EXPECT_EQ(*answer, help_messages::noAnswer(page, 1));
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
        viewer.showPage(page, &context, [&](const QString&) { called = true; });
    }
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(HelpMessages, SayWhatFailedAndWhereTheFileIs) {
    const QString path = QStringLiteral("/opt/vantrel/index.html");
    for (const int code : {1, 2, 3, 4, 7}) {
        const QString text = help_messages::openerFailed(path, code, QStringLiteral("raw words"));
        EXPECT_TRUE(text.startsWith(QStringLiteral("ヘルプページを開けませんでした。\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("\n次のファイルをブラウザで開いてください:\n") +
                                  path + QStringLiteral("\n[raw words]")))
            << text.toStdString();
    }
    EXPECT_TRUE(help_messages::openerFailed(path, 7, {}).contains(QStringLiteral("終了コード 7")));
    EXPECT_TRUE(help_messages::openerFailed(path, 7, {}).endsWith(path));
    EXPECT_TRUE(help_messages::openerCrashed(path, QStringLiteral("xdg-open")).endsWith(path));
}

} // namespace
