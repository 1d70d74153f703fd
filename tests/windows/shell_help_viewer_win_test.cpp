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
#include <ostream>

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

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
std::optional<Failure> request(ShellHelpViewer& viewer, const QString& path) {
    std::optional<Failure> answer;
    QObject context;
    viewer.showPage(path, &context, [&](const Failure& failure) { answer = failure; });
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
        EXPECT_EQ(request(viewer, page),
                  (Failure{FailureStep::OpenHelp, FailureKind::NoBrowser, page,
                           QStringLiteral("ShellExecute: 31"), Remedy::OpenHelpByHand}));
        EXPECT_EQ(code.load(), SE_ERR_NOASSOC);
        const wchar_t htmlfile[] = L"htmlfile";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, L".html", nullptr, REG_SZ, htmlfile,
                                  sizeof(htmlfile)),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(request(viewer, page), Failure());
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
    EXPECT_EQ(
        request(viewer, missing),
        (Failure{FailureStep::OpenHelp, FailureKind::FileMissing, missing, {}, Remedy::Reinstall}));
    EXPECT_EQ(calls.load(), 0);
}

// The opener's code reaches the asker as its failure, with the page's Windows path.
TEST_F(ShellHelpViewerTest, FailureCodeBecomesTheFailure) {
    ShellHelpViewer::Options options;
    options.open = [](const std::wstring&) { return std::intptr_t{SE_ERR_ACCESSDENIED}; };
    ShellHelpViewer viewer(options);
    Failure expected{FailureStep::OpenHelp, FailureKind::BrowserFailed, page,
                     QStringLiteral("ShellExecute: 5"), Remedy::OpenHelpByHand};
    expected.number = SE_ERR_ACCESSDENIED;
    EXPECT_EQ(request(viewer, page), expected);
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
    Failure last;
    QObject context;
    QElapsedTimer clock;
    clock.start();
    viewer.showPage(page, &context, [&](const Failure& failure) { ++answers, last = failure; });
    EXPECT_LT(clock.elapsed(), 200) << "showPage waited for the opener";
    EXPECT_TRUE(waitFor([&] { return answers == 1; }));
    EXPECT_EQ(last, help_failures::noAnswer(page, 1));
    EXPECT_EQ(last.kind, FailureKind::BrowserNoAnswer);
    EXPECT_EQ(last.number, 1);

    bool goneCalled = false;
    {
        QObject gone;
        viewer.showPage(page, &gone, [&](const Failure&) { goneCalled = true; });
    }
    EXPECT_EQ(viewer.runningOpeners(), 2);
    release = true;
    EXPECT_TRUE(waitFor([&] { return viewer.runningOpeners() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(goneCalled);
}

// Each ShellExecute code as the kind it means; the code stays the detail.
TEST(ShellHelpFailures, EachCodeBecomesItsKind) {
    const QString path = QStringLiteral("C:\\Program Files\\Vantrel\\index.html");
    const Failure missing{
        FailureStep::OpenHelp, FailureKind::FileMissing, path, {}, Remedy::Reinstall};
    const struct {
        std::intptr_t code;
        FailureKind kind; // None: no failure at all
        int number;
    } cases[] = {
        {33, FailureKind::None, -1},
        {42, FailureKind::None, -1},
        {ERROR_FILE_NOT_FOUND, FailureKind::FileMissing, -1},
        {ERROR_PATH_NOT_FOUND, FailureKind::FileMissing, -1},
        {SE_ERR_NOASSOC, FailureKind::NoBrowser, -1},
        {SE_ERR_ASSOCINCOMPLETE, FailureKind::NoBrowser, -1},
        {SE_ERR_ACCESSDENIED, FailureKind::BrowserFailed, SE_ERR_ACCESSDENIED},
        {0, FailureKind::BrowserFailed, 0},
        {SE_ERR_DDEFAIL, FailureKind::BrowserFailed, SE_ERR_DDEFAIL},
        {SE_ERR_OOM, FailureKind::BrowserFailed, SE_ERR_OOM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Failure failure = help_failures::shellExecuteFailed(path, c.code);
        if (c.kind == FailureKind::None) {
            EXPECT_FALSE(failure);
            continue;
        }
        if (c.kind == FailureKind::FileMissing) {
            EXPECT_EQ(failure, missing);
            continue;
        }
        Failure expected{FailureStep::OpenHelp, c.kind, path,
                         QStringLiteral("ShellExecute: %1").arg(c.code), Remedy::OpenHelpByHand};
        expected.number = c.number;
        EXPECT_EQ(failure, expected);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
