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
        std::fprintf(stderr,
                     "Qt の日本語訳 %s.qm が %s にありません。メニューやボタンの一部が英語のまま"
                     "になります。qt6-translations-l10n を入れてください。\n",
                     kQtJapaneseCatalog.toUtf8().constData(), where.constData());
        return false;
    }
    translator->setParent(&app);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace vantrel
