// Where the help page lies: next to the executable, else in an installed data directory.
#include "help_viewer.h"

#include <QFileInfo>

namespace vantrel {
namespace {

// "/" at the root already ends in a separator; doubling it would give "//index.html".
QString joinPath(const QString& directory, const QString& name) {
    return directory.endsWith(u'/') ? directory + name : directory + u'/' + name;
}

} // namespace

QString helpPagePath(const QString& applicationDirectory) {
    return joinPath(applicationDirectory, QStringLiteral("index.html"));
}

QString findHelpPage(const QString& applicationDirectory, const QStringList& dataDirectories) {
    const QString besideExecutable = helpPagePath(applicationDirectory);
    if (QFileInfo(besideExecutable).isFile())
        return besideExecutable;
    for (const QString& directory : dataDirectories) {
        const QString installed = joinPath(directory, QStringLiteral("vantrel/index.html"));
        if (QFileInfo(installed).isFile())
            return installed;
    }
    return besideExecutable;
}

} // namespace vantrel
