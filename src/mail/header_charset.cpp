// Header bytes in a named (or no) charset to Unicode, the Japanese charsets phones use first.
// Charsets go through GLib's iconv, strictly: a conversion that meets a bad byte fails, and the
// next candidate is tried.
#include "header_text.h"

#include <QByteArray>
#include <QList>

#include <glib.h>

#include <array>
#include <memory>
#include <optional>

namespace vantrel {

namespace {

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

bool hasEightBit(QByteArrayView bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

bool hasEscape(QByteArrayView bytes) {
    return bytes.contains('\x1b');
}

// Opening an iconv converter loads its module and costs far more than a header's conversion, so
// each thread keeps the ones it opened (a bounded number: charset names come from the mail).
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() { clear(); }

    // (GIConv)-1 when iconv does not know the charset.
    GIConv get(const char* charset) {
        for (const Entry& entry : entries_)
            if (entry.charset == charset)
                return entry.converter;
        if (entries_.size() >= kMaxConverters)
            clear();
        entries_.append({QByteArray(charset), g_iconv_open("UTF-8", charset)});
        return entries_.last().converter;
    }

private:
    static constexpr qsizetype kMaxConverters = 16;
    struct Entry {
        QByteArray charset;
        GIConv converter;
    };
    void clear() {
        for (const Entry& entry : entries_)
            if (entry.converter != reinterpret_cast<GIConv>(-1))
                g_iconv_close(entry.converter);
        entries_.clear();
    }
    QList<Entry> entries_;
};

// Strict conversion: nullopt when iconv does not know the charset or the bytes are not valid
// in it (including a sequence cut at the end).
std::optional<QString> convert(QByteArrayView bytes, const char* charset) {
    if (bytes.isEmpty())
        return QString();
    thread_local Converters converters;
    GIConv converter = converters.get(charset);
    if (converter == reinterpret_cast<GIConv>(-1))
        return std::nullopt;
    g_iconv(converter, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    gsize read = 0;
    gsize written = 0;
    GError* error = nullptr;
    std::unique_ptr<gchar, GFree> utf8(g_convert_with_iconv(
        bytes.data(), static_cast<gssize>(bytes.size()), converter, &read, &written, &error));
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!utf8 || read != static_cast<gsize>(bytes.size()))
        return std::nullopt;
    return QString::fromUtf8(utf8.get(), static_cast<qsizetype>(written));
}

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    if (!g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// ISO-2022-JP as Japanese phones send it, with the NEC and IBM extension rows of Windows'
// CP50221 (circled digits, "㈱" ...) that glibc's ISO-2022-JP refuses: each two-byte JIS pair
// becomes its Shift_JIS pair, and the result is read as CP932. JIS X 0212 is not handled here.
std::optional<QString> jisThroughCp932(QByteArrayView bytes) {
    enum class Set { Ascii, Roman, Kanji, Kana };
    Set set = Set::Ascii;
    QString out;
    QByteArray pending; // Shift_JIS bytes of the current run
    auto flush = [&]() -> bool {
        if (pending.isEmpty())
            return true;
        const std::optional<QString> text = convert(pending, "CP932");
        pending.clear();
        if (!text)
            return false;
        out += *text;
        return true;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b) {
            const QByteArrayView rest = bytes.sliced(i + 1);
            if (rest.startsWith("$B") || rest.startsWith("$@"))
                set = Set::Kanji;
            else if (rest.startsWith("(B"))
                set = Set::Ascii;
            else if (rest.startsWith("(J"))
                set = Set::Roman;
            else if (rest.startsWith("(I"))
                set = Set::Kana;
            else
                return std::nullopt;
            i += 2;
            continue;
        }
        if (c >= 0x80)
            return std::nullopt;
        if (c == '\r' || c == '\n' || set == Set::Ascii || set == Set::Roman) {
            if (!flush())
                return std::nullopt;
            if (set == Set::Roman && c == 0x5c)
                out += QChar(0x00a5);
            else if (set == Set::Roman && c == 0x7e)
                out += QChar(0x203e);
            else
                out += QChar(c);
            continue;
        }
        if (set == Set::Kana) {
            if (c < 0x21 || c > 0x5f)
                return std::nullopt;
            pending += static_cast<char>(c + 0x80);
            continue;
        }
        if (i + 1 >= bytes.size())
            return std::nullopt;
        const auto j1 = c;
        const auto j2 = static_cast<unsigned char>(bytes[++i]);
        if (j1 < 0x21 || j1 > 0x7e || j2 < 0x21 || j2 > 0x7e)
            return std::nullopt;
        const int s1 = ((j1 + 1) >> 1) + (j1 <= 0x5e ? 0x70 : 0xb0);
        const int s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1f : 0x20) : 0x7e);
        pending += static_cast<char>(s1);
        pending += static_cast<char>(s2);
    }
    if (!flush())
        return std::nullopt;
    return out;
}

std::optional<QString> iso2022jp(QByteArrayView bytes) {
    // glibc first: it maps JIS X 0208 as the standard does (U+301C for the wave dash), as other
    // mail readers show it; the CP932 route only for what glibc refuses.
    if (auto text = convert(bytes, "ISO-2022-JP-2"))
        return text;
    return jisThroughCp932(bytes);
}

// Raw 8-bit or unlabelled bytes: whatever they are valid in, in the order phones make it
// likely. EUC-JP before Shift_JIS: EUC-JP text mostly also passes as (wrong) Shift_JIS half-width
// kana, Shift_JIS text rarely passes as EUC-JP.
QString guessed(QByteArrayView bytes) {
    if (!hasEightBit(bytes)) {
        if (hasEscape(bytes))
            if (auto text = iso2022jp(bytes))
                return *text;
        return QString::fromLatin1(bytes);
    }
    if (auto text = strictUtf8(bytes))
        return *text;
    for (const char* charset : {"EUC-JP", "EUC-JP-MS", "SHIFT_JIS", "CP932"})
        if (auto text = convert(bytes, charset))
            return *text;
    return QString::fromUtf8(bytes);
}

bool isSafeCharsetName(QByteArrayView name) {
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
                        c == '+';
        if (!ok)
            return false;
    }
    return true;
}

bool isOneOf(const QByteArray& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

} // namespace

QString decodeCharsetText(QByteArrayView bytes, QByteArrayView label) {
    QByteArray charset = label.toByteArray().toLower();
    if (const qsizetype star = charset.indexOf('*'); star >= 0) // RFC 2231 language suffix
        charset.truncate(star);
    // JIS escapes under another label (s-nail writes "us-ascii" over JIS text): the bytes tell.
    if (hasEscape(bytes) && !hasEightBit(bytes) && !charset.startsWith("iso-2022-kr") &&
        !charset.startsWith("iso-2022-cn"))
        if (auto text = iso2022jp(bytes))
            return *text;
    QList<const char*> candidates;
    if (isOneOf(charset, {"us-ascii", "ascii", "ansi_x3.4-1968", "utf-8", "utf8"})) {
        candidates = {};
    } else if (isOneOf(charset,
                       {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis"})) {
        candidates = {"SHIFT_JIS", "CP932"};
    } else if (isOneOf(charset, {"windows-31j", "cp932", "ms932", "x-ms-cp932", "ibm-943"})) {
        candidates = {"CP932"};
    } else if (isOneOf(charset, {"euc-jp", "x-euc-jp", "eucjp", "cseucpkdfmtjapanese"})) {
        candidates = {"EUC-JP", "EUC-JP-MS"};
    } else if (charset.startsWith("iso-2022-jp") || charset == "csiso2022jp") {
        if (auto text = iso2022jp(bytes))
            return *text;
    } else if (isSafeCharsetName(charset)) {
        if (auto text = convert(bytes, charset.constData()))
            return *text;
    }
    for (const char* candidate : candidates)
        if (auto text = convert(bytes, candidate))
            return *text;
    return guessed(bytes);
}

} // namespace vantrel
