// Reads and writes kovel.ini: five CR LF lines in the locale's encoding, saved atomically.
#include "settings_file.h"

#include "private_file.h"

#include <QStringDecoder>
#include <QStringEncoder>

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

LoadResult unreadable(Failure failure) {
    LoadResult result;
    result.status = LoadResult::Status::Unreadable;
    result.keepFile = true;
    result.failure = std::move(failure);
    result.failure.step = FailureStep::LoadSettings;
    return result;
}

Failure notText(const QString& path, int codePage) {
    Failure failure;
    failure.step = FailureStep::LoadSettings;
    failure.kind = FailureKind::NotText;
    failure.place = path;
    failure.remedy = Remedy::ReplaceWithGoodFile;
    failure.number = codePage;
    return failure;
}

Failure saveFailure(FailureKind kind, const QString& path, Remedy remedy, int number = -1) {
    Failure failure;
    failure.step = FailureStep::SaveSettings;
    failure.kind = kind;
    failure.place = path;
    failure.remedy = remedy;
    failure.number = number;
    return failure;
}

} // namespace

SettingsFile::SettingsFile(QString path, PasswordSealer& sealer)
    : path_(std::move(path)), sealer_(sealer) {
}

LoadResult SettingsFile::load() const {
    // The relative name is resolved against the current directory now.
    PrivateFileRead file = readPrivateFile(path_, kMaxSettingsFileBytes);
    switch (file.status) {
    case PrivateFileRead::Status::Ok:
        break;
    case PrivateFileRead::Status::Missing: {
        LoadResult result;
        result.status = LoadResult::Status::Missing;
        return result;
    }
    case PrivateFileRead::Status::Refused:
    case PrivateFileRead::Status::Failed:
        return unreadable(std::move(file.failure));
    }
    return parse(file.bytes);
}

LoadResult SettingsFile::parse(const QByteArray& bytes) const {
    LoadResult result;
    const std::vector<QByteArray> lines = splitLines(bytes);
    const int lineCount = static_cast<int>(lines.size());
#ifdef Q_OS_WIN
    const UINT codePage = GetACP();
    result.codePage = static_cast<int>(codePage);
    std::optional<SettingTexts> texts = decodeLines(lines, codePage);
    // A file brought from a Japanese PC to one with another code page is still read.
    if (!texts && codePage != kCp932CodePage) {
        texts = decodeLines(lines, kCp932CodePage);
        result.readAsCp932 = texts.has_value();
    }
    if (!texts)
        return unreadable(notText(path_, static_cast<int>(codePage)));
#else
    std::optional<SettingTexts> texts = decodeLines(lines, QStringDecoder::System);
    if (!texts) {
        // A file written on a Japanese Windows PC is in CP932.
        texts = decodeLines(lines, kCp932);
        if (!texts)
            return unreadable(notText(path_, -1));
        result.readAsCp932 = true;
    }
#endif
    result.texts = *texts;
    result.linesRead = lineCount;
    if (lineCount < kSettingCount)
        result.status = LoadResult::Status::Short;

    QString& password = result.texts[kPassword];
    if (sealer_.looksSealed(password)) {
        if (std::optional<QString> opened = sealer_.unseal(password)) {
            password = *opened;
        } else {
            password.clear();
            result.passwordFailure = sealer_.unsealFailure();
            // A backend that cannot tell why still says that the password was not opened.
            if (!result.passwordFailure)
                result.passwordFailure.kind = FailureKind::SealedValueDamaged;
            result.passwordFailure.step = FailureStep::UnsealPassword;
            if (result.passwordFailure.remedy == Remedy::None)
                result.passwordFailure.remedy = Remedy::RetypePassword;
        }
    }
    return result;
}

SaveResult SettingsFile::save(const SettingTexts& texts) const {
    SaveResult result;
    const auto failed = [&](Failure failure) {
        result.failure = std::move(failure);
        return result;
    };

    for (int i = 0; i < kSettingCount; ++i) {
        const QString& text = texts[static_cast<std::size_t>(i)];
        // A line end would cut the value short and shift every later setting on the next load;
        // past the bound the file could grow beyond what load() reads back.
        if (text.contains(u'\r') || text.contains(u'\n') || text.size() > kMaxSettingChars)
            return failed(saveFailure(FailureKind::BadValue, path_, Remedy::CheckTypedValues, i));
    }

    SettingTexts lines = texts;
    // An empty box stays an empty line, which loads back as an empty box.
    if (!texts[kPassword].isEmpty()) {
        SealResult sealed = sealer_.seal(texts[kPassword]);
        if (!sealed.ok()) {
            sealed.failure.step = FailureStep::SealPassword;
            return failed(std::move(sealed.failure));
        }
        if (sealed.sealed.isEmpty() || sealed.sealed.contains(u'\r') ||
            sealed.sealed.contains(u'\n')) {
            Failure failure = saveFailure(FailureKind::Internal, path_, Remedy::None);
            failure.step = FailureStep::SealPassword;
            failure.detail = QStringLiteral("the sealed password is not one line");
            return failed(std::move(failure));
        }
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
        return failed(saveFailure(FailureKind::NotEncodable, path_, Remedy::CheckTypedValues,
                                  static_cast<int>(codePage)));
#else
    QStringEncoder encoder(QStringEncoder::System, QStringEncoder::Flag::Stateless);
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += encoder.encode(line);
        bytes += "\r\n";
    }
    if (encoder.hasError())
        return failed(saveFailure(FailureKind::NotEncodable, path_, Remedy::CheckTypedValues));
#endif

    PrivateFileWrite written = replacePrivateFile(path_, bytes);
    if (!written.ok()) {
        written.failure.step = FailureStep::SaveSettings;
        result.oldFileKept = written.oldFileKept;
        return failed(std::move(written.failure));
    }
    result.linkReplaced = written.linkReplaced;
    result.linkTarget = written.linkTarget;
    return result;
}

} // namespace vantrel
