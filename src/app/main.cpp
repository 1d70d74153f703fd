// Vantrel: hold the default printer's jobs and release them from the phone.
#include "app/form1.h"
#include "app/japanese_fonts.h"

#include <QApplication>
#include <QIcon>
#include <QThreadPool>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vantrel/vantrel.png")));
    vantrel::installJapaneseFontSubstitutions();
    vantrel::applyApplicationFont(app);

    vantrel::Form1 window(vantrel::Form1Backends::real());
    window.show();
    const int code = QApplication::exec();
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
