// Vantrel: hold the default printer's jobs and release them from the phone.
#include "app/form1.h"
#include "app/japanese_fonts.h"
#include "app/qt_translation.h"

#include <QApplication>
#include <QIcon>
#include <QThreadPool>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vantrel/vantrel.png")));
    vantrel::installJapaneseFontSubstitutions();
    vantrel::applyApplicationFont(app);
    vantrel::installQtJapaneseTranslation(app);

    vantrel::Form1 window(vantrel::Form1Backends::real());
    window.show();
    const int code = QApplication::exec();
    // Ending is immediate: a mail exchange still under way is abandoned, not waited for.
    if (QThreadPool::globalInstance()->activeThreadCount() > 0)
        std::_Exit(code);
    return code;
}
