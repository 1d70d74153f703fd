// Reads and writes kovel.ini: five CR LF lines in the locale's encoding, saved atomically.
#include "settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <utility>

namespace vantrel {
namespace {

constexpr qint64 kReadChunk = 4096;

QString itemName(int index) {
    switch (index) {
    case kPopServer:
        return QStringLiteral("POP サーバー");
    case kSmtpServer:
        return QStringLiteral("SMTP サーバー");
    case kAccount:
        return QStringLiteral("アカウント");
    case kPassword:
        return QStringLiteral("パスワード");
    default:
        return QStringLiteral("携帯のアドレス");
    }
}

} // namespace

SettingsFile::SettingsFile(QString path, PasswordSealer& sealer)
    : path_(std::move(path)), sealer_(sealer) {
}

LoadResult SettingsFile::load() const {
    LoadResult result;
    const QString name = QFileInfo(path_).fileName();
    const auto unreadable = [&](const QString& why) {
        result.status = LoadResult::Status::Unreadable;
        result.texts = {};
        result.linesRead = 0;
        result.message =
            QStringLiteral("設定ファイル %1 を読み込めませんでした: %2").arg(name, why);
        return result;
    };

    // QFile is given the relative name as is, so it resolves against the current directory now.
    const QFileInfo info(path_);
    if (!info.exists()) {
        result.status = LoadResult::Status::Missing;
        result.message = QStringLiteral("設定ファイル %1 が見つかりません。設定を入力してください。"
                                        "設定は一時停止したときに保存されます。")
                             .arg(name);
        return result;
    }
    if (info.isDir())
        return unreadable(QStringLiteral("ディレクトリです。"));
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());

    // A line is everything up to the next CR; an LF right after a CR belongs to that line end,
    // any other LF is part of the value. Reading stops once five lines are complete.
    QStringDecoder decoder(QStringDecoder::System);
    QString current;
    bool afterCr = false;
    int lines = 0;
    while (lines < kSettingCount) {
        const QByteArray chunk = file.read(kReadChunk);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return unreadable(file.errorString());
            break;
        }
        const QString text = decoder.decode(chunk);
        for (const QChar c : text) {
            if (afterCr) {
                afterCr = false;
                if (c == u'\n')
                    continue;
            }
            if (c == u'\r') {
                result.texts[static_cast<std::size_t>(lines)] = std::exchange(current, QString());
                afterCr = true;
                if (++lines == kSettingCount)
                    break;
                continue;
            }
            current.append(c);
        }
    }
    // At the end of the file what was read so far is the last line, even without a line end.
    if (lines < kSettingCount && !current.isEmpty())
        result.texts[static_cast<std::size_t>(lines++)] = current;
    result.linesRead = lines;

    QStringList messages;
    if (lines < kSettingCount) {
        result.status = LoadResult::Status::Short;
        messages << QStringLiteral(
                        "設定ファイル %1 は %2 行しかありません (%3 行必要です)。"
                        "足りない設定を入力してください。設定は一時停止したときに保存されます。")
                        .arg(name)
                        .arg(lines)
                        .arg(kSettingCount);
    }

    QString& password = result.texts[kPassword];
    if (sealer_.looksSealed(password)) {
        if (std::optional<QString> opened = sealer_.unseal(password)) {
            password = *opened;
        } else {
            password.clear();
            result.passwordUnsealable = true;
            const QString why = sealer_.unsealError();
            messages << QStringLiteral("保存されたパスワードを復号できませんでした%1。"
                                       "パスワードを入力し直してください。")
                            .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
        }
    }
    result.message = messages.join(u'\n');
    return result;
}

SaveResult SettingsFile::save(const SettingTexts& texts) const {
    SaveResult result;
    const QString name = QFileInfo(path_).fileName();
    const auto failed = [&](const QString& why) {
        result.ok = false;
        result.error = QStringLiteral("設定ファイル %1 を保存できませんでした: %2").arg(name, why);
        return result;
    };

    // A CR would end the line early and shift every later setting by one on the next load.
    for (int i = 0; i < kSettingCount; ++i) {
        if (texts[static_cast<std::size_t>(i)].contains(u'\r'))
            return failed(QStringLiteral("%1に改行文字 (CR) が含まれています。").arg(itemName(i)));
    }

    SettingTexts lines = texts;
    // An empty box stays an empty line, which loads back as an empty box.
    if (!texts[kPassword].isEmpty()) {
        SealResult sealed = sealer_.seal(texts[kPassword]);
        if (!sealed.ok)
            return failed(sealed.error);
        if (sealed.sealed.isEmpty() || sealed.sealed.contains(u'\r') ||
            sealed.sealed.contains(u'\n'))
            return failed(QStringLiteral("暗号化したパスワードが 1 行になりません。"));
        lines[kPassword] = sealed.sealed;
    }

    QStringEncoder encoder(QStringEncoder::System);
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += encoder.encode(line);
        bytes += "\r\n";
    }

    // QSaveFile writes a temporary file beside kovel.ini, syncs it and renames it over the old
    // one at commit; on any failure the old file stays as it was.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failed(why);
    }
    if (!file.commit())
        return failed(file.errorString());
    result.ok = true;
    return result;
}

} // namespace vantrel
