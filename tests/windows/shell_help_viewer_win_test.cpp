// ShellHelpViewer: the real ShellExecuteW under Wine (which hands .html to winebrowser, whose
// "browser" here only records the page it was given), the missing page, and the codes' messages.
// Runs in a Wine prefix of its own (with_own_prefix.py): the browser setting below stays there.
#include "help/shell_help_viewer_win.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

using namespace vantrel;

namespace {

template <typename Ready> bool waitFor(Ready ready, int boundMs = 15000) {
    QDeadlineTimer deadline(boundMs);
    while (!ready() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return ready();
}

int processesNamed(const wchar_t* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        count += _wcsicmp(entry.szExeFile, name) == 0;
    CloseHandle(snapshot);
    return count;
}

// One request; the answer, or nullopt when none came within the bound.
std::optional<QString> request(ShellHelpViewer& viewer, const QString& path) {
    std::optional<QString> answer;
    QObject context;
    viewer.showPage(path, &context, [&](const QString& problem) { answer = problem; });
    EXPECT_FALSE(answer.has_value()) << "the viewer waited for its answer";
    waitFor([&] { return answer.has_value(); });
    return answer;
}

class ShellHelpViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("ヘルプ"))));
        page = QDir::toNativeSeparators(dir.filePath(QStringLiteral("ヘルプ/index.html")));
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html></html>");
    }
    QTemporaryDir dir;
    QString page;
};

// As on Windows, .html opens as "htmlfile", which Wine hands to winebrowser; winebrowser runs the
// commands of HKCU\Software\Wine\WineBrowser "Browsers" with the
// page's file:// URL appended; this one appends the URL to a file of the test's and ends, so no
// browser is started and the test sees what arrived.
TEST_F(ShellHelpViewerTest, RealShellExecuteHandsThePageToTheBrowser) {
    const QString unixDir = qEnvironmentVariable("VANTREL_UNIX_TEMP");
    ASSERT_FALSE(unixDir.isEmpty()) << "VANTREL_UNIX_TEMP names a Unix folder for the record";
    const QString record = unixDir + QStringLiteral("/opened.txt");
    const QString recordSeenFromWine = QStringLiteral("Z:") + QDir::toNativeSeparators(record);
    QFile::remove(recordSeenFromWine);
    const std::wstring browser = (QStringLiteral("/bin/sh -c \"printf '%s\\n' \\\"$0\\\" >> '") +
                                  record + QStringLiteral("'\""))
                                     .toStdWString();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers",
                              REG_SZ, browser.c_str(),
                              static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    std::atomic<std::intptr_t> code{0};
    std::atomic<DWORD> thread{0};
    ShellHelpViewer::Options options;
    options.open = [&](const std::wstring& path) {
        thread = GetCurrentThreadId();
        code = shellExecuteOpen(path);
        return code.load();
    };
    ShellHelpViewer viewer(options);
    // A fresh prefix made with mshtml off maps no program to .html: the real call says so.
    wchar_t progId[64] = {};
    DWORD size = sizeof(progId);
    if (RegGetValueW(HKEY_CLASSES_ROOT, L".html", nullptr, RRF_RT_REG_SZ, nullptr, progId, &size) !=
        ERROR_SUCCESS) {
        EXPECT_EQ(request(viewer, page), help_messages::shellExecuteFailed(page, SE_ERR_NOASSOC));
        EXPECT_EQ(code.load(), SE_ERR_NOASSOC);
        const wchar_t htmlfile[] = L"htmlfile";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, L".html", nullptr, REG_SZ, htmlfile,
                                  sizeof(htmlfile)),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(request(viewer, page), QString());
    EXPECT_GT(code.load(), 32);
    EXPECT_NE(thread.load(), GetCurrentThreadId()) << "ShellExecute ran on the window's thread";

    QFile opened(recordSeenFromWine);
    ASSERT_TRUE(waitFor([&] { return opened.exists() && opened.size() > 0; }))
        << "winebrowser did not hand the page on";
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QByteArray url = opened.readAll().trimmed();
    EXPECT_TRUE(url.startsWith("file:///")) << url.constData();
    // The Japanese folder name arrives intact (as UTF-8 in the URL).
    const QString arrived = QUrl::fromEncoded(url).path();
    EXPECT_TRUE(arrived.endsWith(QDir(dir.path()).dirName() + QStringLiteral("/ヘルプ/index.html")))
        << url.constData();
    EXPECT_EQ(url.count('\n'), 0) << "one request opened the page more than once";
    // winebrowser ends once it has started the command; none may be left behind.
    EXPECT_TRUE(waitFor([] { return processesNamed(L"winebrowser.exe") == 0; }));
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
}

TEST_F(ShellHelpViewerTest, MissingPageIsReportedAndNothingIsStarted) {
    std::atomic<int> calls{0};
    ShellHelpViewer::Options options;
    options.open = [&](const std::wstring&) { return ++calls, std::intptr_t{42}; };
    ShellHelpViewer viewer(options);
    const QString missing = QDir::toNativeSeparators(dir.filePath(QStringLiteral("無/index.html")));
    EXPECT_EQ(request(viewer, missing), help_messages::missingPage(missing));
    EXPECT_EQ(calls.load(), 0);
}

// The opener's code reaches the asker as its message, made from the page's Windows path.
TEST_F(ShellHelpViewerTest, FailureCodeBecomesTheMessage) {
    ShellHelpViewer::Options options;
    options.open = [](const std::wstring&) { return std::intptr_t{SE_ERR_NOASSOC}; };
    ShellHelpViewer viewer(options);
    EXPECT_EQ(request(viewer, page), help_messages::shellExecuteFailed(page, SE_ERR_NOASSOC));
}

// A ShellExecute that does not return: the user is told at the bound, the window's thread is
// never held, and the late code is dropped, as is any answer once the asker has gone.
TEST_F(ShellHelpViewerTest, SlowOpenerIsReportedAtTheBoundAndItsLateCodeDropped) {
    std::atomic<bool> release{false};
    ShellHelpViewer::Options options;
    options.answerTimeoutMs = 300;
    options.open = [&](const std::wstring&) {
        while (!release)
            Sleep(10);
        return std::intptr_t{SE_ERR_NOASSOC};
    };
    ShellHelpViewer viewer(options);
    int answers = 0;
    QString last;
    QObject context;
    QElapsedTimer clock;
    clock.start();
    viewer.showPage(page, &context, [&](const QString& problem) { ++answers, last = problem; });
    EXPECT_LT(clock.elapsed(), 200) << "showPage waited for the opener";
    EXPECT_TRUE(waitFor([&] { return answers == 1; }));
    EXPECT_EQ(last, help_messages::noAnswer(page, 1));

    bool goneCalled = false;
    {
        QObject gone;
        viewer.showPage(page, &gone, [&](const QString&) { goneCalled = true; });
    }
    EXPECT_EQ(viewer.runningOpeners(), 2);
    release = true;
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(goneCalled);
}

TEST(ShellHelpMessages, EachCodeSaysWhatFailedAndWhereTheFileIs) {
    const QString path = QStringLiteral("C:\\Program Files\\Vantrel\\index.html");
    const QString head = QStringLiteral("ヘルプページを開けませんでした。\n");
    const QString byHand = QStringLiteral("\n次のファイルをブラウザで開いてください:\n") + path;
    const struct {
        std::intptr_t code;
        QString expected; // the whole message, or its reason line after `head`
    } cases[] = {
        {33, {}},
        {42, {}},
        {ERROR_FILE_NOT_FOUND, help_messages::missingPage(path)},
        {ERROR_PATH_NOT_FOUND, help_messages::missingPage(path)},
        {SE_ERR_NOASSOC, QStringLiteral("既定のブラウザが見つかりません")},
        {SE_ERR_ASSOCINCOMPLETE, QStringLiteral("既定のブラウザが見つかりません")},
        {SE_ERR_ACCESSDENIED, QStringLiteral("アクセスが拒否されました")},
        {0, QStringLiteral("ブラウザを開く処理が失敗しました (コード 0)")},
        {SE_ERR_DDEFAIL, QStringLiteral("ブラウザを開く処理が失敗しました (コード 29)")},
        {SE_ERR_OOM, QStringLiteral("ブラウザを開く処理が失敗しました (コード 8)")},
    };
    for (const auto& c : cases) {
        const QString text = help_messages::shellExecuteFailed(path, c.code);
        SCOPED_TRACE(c.code);
        EXPECT_FALSE(text.contains(QStringLiteral("xdg"))) << text.toStdString();
        if (c.expected.isEmpty() ||
            c.expected.startsWith(QStringLiteral("ヘルプページのファイル"))) {
            EXPECT_EQ(text, c.expected);
            continue;
        }
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        EXPECT_TRUE(text.section(u'\n', 1, 1).contains(c.expected)) << text.toStdString();
        EXPECT_TRUE(text.contains(byHand + QStringLiteral("\n[ShellExecute: %1]").arg(c.code)))
            << text.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
