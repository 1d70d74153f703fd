// Shows a local help page in the desktop's browser.
#pragma once

#include "failure/failure.h"

#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace vantrel {

class HelpViewer {
public:
    // No failure when the page went to a browser; otherwise step OpenHelp, why, and the page's
    // file as `place`, to open it by hand.
    using Done = std::function<void(const Failure& failure)>;

    virtual ~HelpViewer() = default;

    // Starts showing the page and returns at once, never waiting for the browser; each call
    // opens the page anew. `done` runs once, later, on the calling thread, unless `context`
    // has been destroyed by then.
    virtual void showPage(const QString& path, QObject* context, Done done) = 0;
};

// The application directory, a separator unless it already ends in one, then "index.html".
QString helpPagePath(const QString& applicationDirectory);

// The first existing page among the application directory and the installed data directories;
// the application directory's path when none exists (the browser then says what it finds).
QString findHelpPage(const QString& applicationDirectory, const QStringList& dataDirectories);

} // namespace vantrel
