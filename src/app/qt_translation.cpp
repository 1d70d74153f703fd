// Loads Debian's Japanese catalogue of Qt's own texts.
#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace vantrel {

std::unique_ptr<QTranslator> loadQtJapaneseTranslation(const QString& directory) {
    auto translator = std::make_unique<QTranslator>();
    // By file name, not by QLocale: the user's locale may well be English or "C".
    if (!translator->load(kQtJapaneseCatalog, directory))
        return nullptr;
    return translator;
}

bool installQtJapaneseTranslation(QCoreApplication& app) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    std::unique_ptr<QTranslator> translator = loadQtJapaneseTranslation(directory);
    if (!translator) {
        const QByteArray where = QFile::encodeName(directory);
#ifdef _WIN32
        // The installer puts the catalogue beside the program: a missing one means a damaged
        // installation.
        constexpr const char* remedy = "Vantrel をインストールし直してください。";
#else
        constexpr const char* remedy = "qt6-translations-l10n を入れてください。";
#endif
        std::fprintf(stderr,
                     "Qt の日本語訳 %s.qm が %s にありません。メニューやボタンの一部が英語のまま"
                     "になります。%s\n",
                     kQtJapaneseCatalog.toUtf8().constData(), where.constData(), remedy);
        return false;
    }
    translator->setParent(&app);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace vantrel
