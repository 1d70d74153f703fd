// Qt's own texts (the text boxes' context menu, standard buttons) in Japanese.
#pragma once

#include <QString>
#include <memory>

class QCoreApplication;
class QTranslator;

namespace vantrel {

// Debian ships Qt's translations in qt6-translations-l10n; qtbase_ja.qm covers the widgets.
inline const QString kQtJapaneseCatalog = QStringLiteral("qtbase_ja");

// The Japanese catalogue from the given directory; null when it is missing or unreadable.
std::unique_ptr<QTranslator> loadQtJapaneseTranslation(const QString& directory);

// Installs the catalogue from Qt's translations directory for the life of the application,
// whatever the user's locale says: the whole window is Japanese, so Qt's words must be too.
// Without the catalogue Qt's words stay English; the tool still runs and says so on stderr.
bool installQtJapaneseTranslation(QCoreApplication& app);

} // namespace vantrel
