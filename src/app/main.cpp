// Vantrel: hold the default printer's jobs and release them from the phone.
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/end_signals.h"
#include "app/event_log.h"
#include "app/form1.h"
#include "app/japanese_fonts.h"
#include "app/process_hardening.h"
#include "app/qt_translation.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void printTo(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    // First of all: a core dump would hold the password in the clear.
    vantrel::disableCoreDumps();
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));

    // --help, --version and a missing display are answered from a bare terminal, before Qt's
    // platform plugin would abort for want of a display.
    const vantrel::CommandLine options = vantrel::parseCommandLine(argc, argv);
    if (options.exitNow) {
        printTo(options.exitCode == 0 ? stdout : stderr, options.output);
        return options.exitCode;
    }
    if (const QString message =
            vantrel::unreachableDisplayMessage(options.platform, options.display);
        !message.isEmpty()) {
        printTo(stderr, message);
        return 1;
    }

    if (const QString error = vantrel::eventlog::open(options.verbose); !error.isEmpty())
        printTo(
            stderr,
            QStringLiteral("vantrel: ログを書けません / cannot write the log: %1\n").arg(error));
    if (options.menu) {
        if (const QString error = vantrel::enterMenuDirectory(); !error.isEmpty())
            vantrel::eventlog::write(
                QStringLiteral("メニュー用の作業ディレクトリに移れません: %1").arg(error));
    }
    vantrel::eventlog::write(
        QStringLiteral("起動: Vantrel %1 (kovel.ini: %2)")
            .arg(QCoreApplication::applicationVersion(),
                 QDir::current().absoluteFilePath(QStringLiteral("kovel.ini"))));

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vantrel/vantrel.png")));
    vantrel::installJapaneseFontSubstitutions();
    vantrel::applyApplicationFont(app);
    vantrel::installQtJapaneseTranslation(app);
    // Logout, `kill` and a closed terminal end the tool as the menu does, and the log says so.
    if (const QString error = vantrel::endOnTerminationSignals(&app); !error.isEmpty())
        vantrel::eventlog::write(QStringLiteral("終了シグナルを受け取れません: %1").arg(error));

    vantrel::Form1 window(vantrel::Form1Backends::real());
    window.show();
    const int code = QApplication::exec();
    vantrel::eventlog::write(QStringLiteral("終了 (終了コード %1)").arg(code));
    // Ending is immediate: a mail exchange still under way is abandoned, not waited for.
    if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
#if defined(__SANITIZE_ADDRESS__)
        // _Exit skips the leak check LeakSanitizer runs at a normal exit; run it here instead.
        __lsan_do_leak_check();
#endif
        std::_Exit(code);
    }
    return code;
}
