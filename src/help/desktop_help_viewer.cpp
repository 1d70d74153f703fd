// Opens the help page in the desktop's browser through QDesktopServices.
#include "desktop_help_viewer.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace vantrel {

QString DesktopHelpViewer::showPage(const QString& path) {
    if (!QFileInfo(path).isFile())
        return QStringLiteral("ヘルプファイルが見つかりません: %1").arg(path);
    // True only means the launcher started; what the browser then does is not ours to see.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())))
        return QStringLiteral(
                   "ブラウザでヘルプを開けませんでした: %1 (既定のブラウザを起動できません。"
                   "xdg-open と既定のブラウザの設定を確かめてください。)")
            .arg(path);
    return {};
}

} // namespace vantrel
