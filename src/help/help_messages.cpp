/*
 * Builds the Japanese texts for a help page that is missing, fails to open or goes unconfirmed,
 * from the arguments alone.
 */
#include "help_messages.h"

namespace vantrel::help_messages {

QString missingPage(const QString& path) {
    return QStringLiteral("ヘルプページのファイルがありません:\n%1\n"
                          "Vantrel をインストールし直してください。")
        .arg(path);
}

QString couldNotOpen(const QString& path, const QString& reason, const QString& raw) {
    // Both values go in by one arg() call, so a "%2" inside `reason` stays as written. `reason`
    // comes without its own "。", which is added here.
    QString text = QStringLiteral("ヘルプページを開けませんでした。\n%1。\n"
                                  "次のファイルをブラウザで開いてください:\n%2")
                       .arg(reason, path);
    if (!raw.isEmpty())
        text += QStringLiteral("\n[%1]").arg(raw);
    return text;
}

QString noAnswer(const QString& path, int seconds) {
    // Seconds fill %1 first; digits cannot form a new marker, so `path` lands only in %2.
    return QStringLiteral("ヘルプページが開いたか確かめられません (%1 秒たってもブラウザから"
                          "応答がありません)。\n開いていなければ、次のファイルをブラウザで開いて"
                          "ください:\n%2")
        .arg(seconds)
        .arg(path);
}

} // namespace vantrel::help_messages
