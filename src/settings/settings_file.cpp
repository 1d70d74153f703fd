// Reads and writes kovel.ini: five CR LF lines in the locale's encoding, saved atomically.
#include "settings_file.h"

#include "private_file.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace vantrel {
namespace {

#ifndef Q_OS_WIN
// ICU's name; Qt maps it to the same converter as "Shift_JIS" and "cp932", which holds the
// Windows extensions (circled digits, NEC and IBM rows, the Windows wave dash).
constexpr const char* kCp932 = "windows-31j";
#endif

// A line ends at CR LF (as this tool writes it), at LF alone (a Linux editor), at CR CR LF (a
// CR LF file passed once more through a text-mode conversion) and at CR alone; a run of CRs
// before an LF belongs to that one line end. At the end of the file what was read so far is the
// last line. Lines after the fifth are never looked at. CR and LF are bytes 13 and 10 in UTF-8
// and in CP932 alike and never part of a multibyte character in either, so lines are cut
// before decoding.
std::vector<QByteArray> splitLines(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size() && static_cast<int>(lines.size()) < kSettingCount) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.push_back(bytes.mid(start, i - start));
        if (c == '\r') {
            qsizetype end = i;
            while (end < bytes.size() && bytes[end] == '\r')
                ++end;
            // CRs that an LF follows end the line with it; otherwise one CR is one line end.
            i = (end < bytes.size() && bytes[end] == '\n') ? end + 1 : i + 1;
        } else {
            ++i;
        }
        start = i;
    }
    if (static_cast<int>(lines.size()) < kSettingCount && start < bytes.size())
        lines.push_back(bytes.mid(start));
    return lines;
}

// Control characters other than tab never belong in a setting: they mean binary data.
bool isText(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f)
            return false;
    }
    return true;
}

#ifdef Q_OS_WIN
// On Windows the file is in the ANSI code page, as Windows programs have always written it:
// CP932 on a Japanese PC. Win32 converts it; Qt's own converters know only Unicode there.
constexpr UINT kCp932CodePage = 932;

std::optional<QString> decodeLine(const QByteArray& line, UINT codePage) {
    if (line.isEmpty())
        return QString();
    const int size = static_cast<int>(line.size());
    // MB_ERR_INVALID_CHARS: a byte sequence the code page does not have is an error, not '?'.
    const int length =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.constData(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    QString text(length, Qt::Uninitialized);
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.constData(), size,
                            reinterpret_cast<wchar_t*>(text.data()), length) != length)
        return std::nullopt;
    return text;
}

// nullopt when a character has no form in the code page (it would be written as '?').
std::optional<QByteArray> encodeLine(const QString& line, UINT codePage) {
    if (line.isEmpty())
        return QByteArray();
    const auto* wide = reinterpret_cast<const wchar_t*>(line.utf16());
    const int size = static_cast<int>(line.size());
    const bool utf8 = codePage == CP_UTF8;
    // No best fit: a character missing from the code page must not quietly become a look-alike.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int length =
        WideCharToMultiByte(codePage, flags, wide, size, nullptr, 0, nullptr, usedDefaultOut);
    if (length <= 0 || usedDefault)
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    if (WideCharToMultiByte(codePage, flags, wide, size, bytes.data(), length, nullptr,
                            usedDefaultOut) != length ||
        usedDefault)
        return std::nullopt;
    return bytes;
}

std::optional<SettingTexts> decodeLines(const std::vector<QByteArray>& lines, UINT codePage) {
    SettingTexts texts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<QString> text = decodeLine(lines[i], codePage);
        if (!text || !isText(*text))
            return std::nullopt;
        texts[i] = *text;
    }
    return texts;
}
#else
template <typename Encoding>
std::optional<SettingTexts> decodeLines(const std::vector<QByteArray>& lines, Encoding encoding) {
    SettingTexts texts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Stateless: a multibyte character cut off at the line's end is an error too.
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        texts[i] = decoder.decode(lines[i]);
        if (decoder.hasError() || !isText(texts[i]))
            return std::nullopt;
    }
    return texts;
}
#endif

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

LoadResult unreadable(const QString& name, const QString& why, const QString& words = {}) {
    LoadResult result;
    result.status = LoadResult::Status::Unreadable;
    result.keepFile = true;
    result.message = QStringLiteral("設定ファイル %1 を読み込めませんでした: %2"
                                    "全設定を入力して一時停止するまで上書きしません。")
                         .arg(name, why);
    if (!words.isEmpty())
        result.message += QStringLiteral(" (%1)").arg(words);
    return result;
}

} // namespace

SettingsFile::SettingsFile(QString path, PasswordSealer& sealer)
    : path_(std::move(path)), sealer_(sealer) {
}

LoadResult SettingsFile::load() const {
    // The relative name is resolved against the current directory now.
    const PrivateFileRead file = readPrivateFile(path_, kMaxSettingsFileBytes);
    switch (file.status) {
    case PrivateFileRead::Status::Ok:
        break;
    case PrivateFileRead::Status::Missing: {
        LoadResult result;
        result.status = LoadResult::Status::Missing;
        result.message = QStringLiteral("設定ファイル %1 が見つかりません。設定を入力してください。"
                                        "設定は一時停止したときに保存されます。")
                             .arg(QFileInfo(path_).fileName());
        return result;
    }
    case PrivateFileRead::Status::Refused:
    case PrivateFileRead::Status::Failed:
        return unreadable(QFileInfo(path_).fileName(), file.reason, file.words);
    }
    return parse(file.bytes);
}

LoadResult SettingsFile::parse(const QByteArray& bytes) const {
    LoadResult result;
    const QString name = QFileInfo(path_).fileName();
    const std::vector<QByteArray> lines = splitLines(bytes);
    const int lineCount = static_cast<int>(lines.size());
#ifdef Q_OS_WIN
    const UINT codePage = GetACP();
    std::optional<SettingTexts> texts = decodeLines(lines, codePage);
    // A file brought from a Japanese PC to one with another code page is still read.
    if (!texts && codePage != kCp932CodePage) {
        texts = decodeLines(lines, kCp932CodePage);
        if (!texts)
            return unreadable(name, QStringLiteral("テキストとして読めません (この PC の文字コード"
                                                   " (コードページ %1) でも Shift_JIS でもないか、"
                                                   "制御文字があります)。正しいファイルに置き換えて"
                                                   "ください。")
                                        .arg(codePage));
        result.readAsCp932 = true;
    }
    if (!texts)
        return unreadable(name,
                          QStringLiteral("テキストとして読めません (この PC の文字コード"
                                         " (コードページ %1) ではないか、制御文字があります)。"
                                         "正しいファイルに置き換えてください。")
                              .arg(codePage));
#else
    std::optional<SettingTexts> texts = decodeLines(lines, QStringDecoder::System);
    if (!texts) {
        // A file written on a Japanese Windows PC is in CP932.
        texts = decodeLines(lines, kCp932);
        if (!texts)
            return unreadable(name, QStringLiteral("テキストとして読めません (UTF-8 でも Shift_JIS "
                                                   "でもないか、制御文字があります)。正しいファイル"
                                                   "に置き換えてください。"));
        result.readAsCp932 = true;
    }
#endif
    result.texts = *texts;
    result.linesRead = lineCount;

    QStringList messages;
#ifdef Q_OS_WIN
    if (result.readAsCp932)
        messages << QStringLiteral("設定ファイル %1 は Shift_JIS (日本語の Windows の文字コード) "
                                   "なので、それで読み込みました。次の保存からはこの PC の文字"
                                   "コード (コードページ %2) で書きます。")
                        .arg(name)
                        .arg(GetACP());
#else
    if (result.readAsCp932)
        messages << QStringLiteral("設定ファイル %1 は Shift_JIS (Windows の文字コード) なので、"
                                   "それで読み込みました。次の保存からは UTF-8 で書きます。")
                        .arg(name);
#endif
    if (lineCount < kSettingCount) {
        result.status = LoadResult::Status::Short;
        messages << QStringLiteral(
                        "設定ファイル %1 は %2 行しかありません (%3 行必要です)。"
                        "足りない設定を入力してください。設定は一時停止したときに保存されます。")
                        .arg(name)
                        .arg(lineCount)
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
            // Why, on a line of its own: it may end in the system's own words.
            messages << QStringLiteral("保存されたパスワードを復号できませんでした。"
                                       "パスワードを入力し直してください。") +
                            (why.isEmpty() ? QString() : QChar(u'\n') + why);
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

    for (int i = 0; i < kSettingCount; ++i) {
        const QString& text = texts[static_cast<std::size_t>(i)];
        // A line end would cut the value short and shift every later setting on the next load.
        if (text.contains(u'\r') || text.contains(u'\n'))
            return failed(QStringLiteral("%1に改行文字が含まれています。").arg(itemName(i)));
        // Past the bound the file could grow beyond what load() reads back.
        if (text.size() > kMaxSettingChars)
            return failed(QStringLiteral("%1が長すぎます (%2 文字、上限 %3 文字)。")
                              .arg(itemName(i))
                              .arg(text.size())
                              .arg(kMaxSettingChars));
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

#ifdef Q_OS_WIN
    const UINT codePage = GetACP();
    QByteArray bytes;
    bool encodable = true;
    for (const QString& line : lines) {
        const std::optional<QByteArray> encoded = encodeLine(line, codePage);
        encodable = encodable && encoded.has_value();
        if (encoded)
            bytes += *encoded;
        bytes += "\r\n";
    }
    if (!encodable)
        return failed(QStringLiteral("この PC の文字コード (コードページ %1) で書けない文字が"
                                     "含まれています。入力した設定を確かめてください。")
                          .arg(codePage));
#else
    QStringEncoder encoder(QStringEncoder::System, QStringEncoder::Flag::Stateless);
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += encoder.encode(line);
        bytes += "\r\n";
    }
    if (encoder.hasError())
        return failed(QStringLiteral("この PC の文字コードで書けない文字が含まれています。"
                                     "入力した設定を確かめてください。"));
#endif

    const PrivateFileWrite written = replacePrivateFile(path_, bytes);
    if (!written.ok)
        return failed(written.reason);
    if (!written.notice.isEmpty())
        result.notice = QStringLiteral("設定ファイル %1 は%2").arg(name, written.notice);
    result.ok = true;
    return result;
}

} // namespace vantrel
