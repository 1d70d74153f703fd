// Shows a local help page in the desktop's browser.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel {

class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    // Empty on success, otherwise a Japanese reason. Never waits for the browser.
    virtual QString showPage(const QString& path) = 0;
};

// The application directory, a separator unless it already ends in one, then "index.html".
QString helpPagePath(const QString& applicationDirectory);

// The first existing page among the application directory and the installed data directories;
// the application directory's path when none exists (the browser then says what it finds).
QString findHelpPage(const QString& applicationDirectory, const QStringList& dataDirectories);

} // namespace vantrel
