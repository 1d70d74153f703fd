// RFC 2047 header text to Unicode. Our own decoder, because GMime 3.2 loses the words after a
// B-encoded word that ends in padding, and decodes each word on its own (a character split
// across two words is lost). The charsets are header_charset.cpp's.
#include "header_text.h"

#include <QByteArray>

#include <optional>

namespace vantrel {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

namespace {

struct EncodedWord {
    qsizetype end = 0; // index just past "?="
    QByteArray charset;
    QByteArray bytes; // after B or Q decoding
};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<QByteArray> decodeQ(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                out += c; // a stray "=" stays as written
                continue;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<QByteArray> decodeB(QByteArrayView text) {
    QByteArray padded = text.toByteArray();
    while (padded.size() % 4 != 0)
        padded += '='; // some mailers drop the padding
    auto result = QByteArray::fromBase64Encoding(
        padded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// "=?charset?B|Q?text?=" starting at `from`; the text holds no blank and no "?".
std::optional<EncodedWord> encodedWordAt(QByteArrayView value, qsizetype from) {
    if (!value.sliced(from).startsWith("=?"))
        return std::nullopt;
    const qsizetype charsetEnd = value.indexOf('?', from + 2);
    if (charsetEnd < 0 || charsetEnd == from + 2 || charsetEnd + 2 >= value.size() ||
        value[charsetEnd + 2] != '?')
        return std::nullopt;
    const char encoding = value[charsetEnd + 1];
    const qsizetype textStart = charsetEnd + 3;
    const qsizetype textEnd = value.indexOf("?=", textStart);
    if (textEnd < 0)
        return std::nullopt;
    const QByteArrayView charset = value.sliced(from + 2, charsetEnd - from - 2);
    const QByteArrayView text = value.sliced(textStart, textEnd - textStart);
    for (char c : charset)
        if (isBlank(c) || static_cast<unsigned char>(c) < 0x21 || c == '"' || c == '(')
            return std::nullopt;
    for (char c : text)
        if (isBlank(c) || c == '?')
            return std::nullopt;
    std::optional<QByteArray> bytes;
    if (encoding == 'B' || encoding == 'b')
        bytes = decodeB(text);
    else if (encoding == 'Q' || encoding == 'q')
        bytes = decodeQ(text);
    if (!bytes)
        return std::nullopt;
    QByteArray name = charset.toByteArray().toLower();
    if (const qsizetype star = name.indexOf('*'); star >= 0)
        name.truncate(star);
    return EncodedWord{textEnd + 2, name, *bytes};
}

// Tracks the shift state of raw ISO-2022-JP, so that "=?" inside two-byte JIS text (where it
// is a kanji) is not taken for an encoded word.
class JisState {
public:
    void feed(QByteArrayView value, qsizetype i) {
        if (value[i] == '\x1b') {
            const QByteArrayView rest = value.sliced(i + 1);
            if (rest.startsWith("$B") || rest.startsWith("$@"))
                twoByte_ = true;
            else if (rest.startsWith("$(D"))
                twoByte_ = true;
            else if (rest.startsWith("(B") || rest.startsWith("(J") || rest.startsWith("(I"))
                twoByte_ = false;
            return;
        }
        if (value[i] == '\r' || value[i] == '\n')
            twoByte_ = false;
    }
    bool twoByte() const { return twoByte_; }

private:
    bool twoByte_ = false;
};

// True when `text` ends inside an encoded word: "=?charset?B|Q?" and text, no "?=" yet.
bool endsInsideEncodedWord(QByteArrayView text) {
    qsizetype start = text.size();
    while (start > 0 && !isBlank(text[start - 1]))
        --start;
    const QByteArrayView last = text.sliced(start);
    const qsizetype open = last.lastIndexOf("=?");
    if (open < 0)
        return false;
    const qsizetype charsetEnd = last.indexOf('?', open + 2);
    if (charsetEnd < 0 || charsetEnd == open + 2 || charsetEnd + 2 >= last.size() ||
        !QByteArrayView("BbQq").contains(last[charsetEnd + 1]) || last[charsetEnd + 2] != '?')
        return false;
    return !last.sliced(charsetEnd + 3).contains('?');
}

// True when the text at `from` runs on, without a blank, to the "?=" that closes a word.
bool closesEncodedWord(QByteArrayView text, qsizetype from) {
    for (qsizetype i = from; i + 1 < text.size() && !isBlank(text[i]); ++i)
        if (text[i] == '?')
            return text[i + 1] == '=';
    return false;
}

} // namespace

QString decodeHeaderText(QByteArrayView value) {
    // Unfold: a line break followed by a blank is not part of the text; the blank is. Some
    // mailers fold inside an encoded word's text, where the blank is part of the fold only.
    QByteArray unfolded;
    unfolded.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            qsizetype next = i;
            while (next < value.size() && (value[next] == '\r' || value[next] == '\n'))
                ++next;
            qsizetype text = next;
            while (text < value.size() && (value[text] == ' ' || value[text] == '\t'))
                ++text;
            if (text > next && endsInsideEncodedWord(unfolded) && closesEncodedWord(value, text))
                i = text - 1;
            else
                i = next - 1;
            continue;
        }
        unfolded += c;
    }
    qsizetype begin = 0;
    qsizetype end = unfolded.size();
    while (begin < end && isBlank(unfolded[begin]))
        ++begin;
    while (end > begin && isBlank(unfolded[end - 1]))
        --end;
    const QByteArrayView text = QByteArrayView(unfolded).sliced(begin, end - begin);

    QString out;
    QByteArray raw;               // raw text since the last encoded word
    QByteArray wordCharset;       // charset of the pending run of adjacent encoded words
    QByteArray wordBytes;         // their decoded bytes, decoded together
    bool havePendingWord = false; // stays true while only blanks follow the last word
    auto flushWords = [&] {
        if (havePendingWord)
            out += decodeCharsetText(wordBytes, wordCharset);
        havePendingWord = false;
        wordBytes.clear();
    };
    auto flushRaw = [&] {
        if (!raw.isEmpty())
            out += decodeCharsetText(raw, {}); // unlabelled: the bytes decide
        raw.clear();
    };
    JisState jis;
    for (qsizetype i = 0; i < text.size();) {
        if (!jis.twoByte()) {
            if (std::optional<EncodedWord> word = encodedWordAt(text, i)) {
                if (havePendingWord) {
                    raw.clear(); // blanks between two encoded words are not text
                    if (word->charset != wordCharset)
                        flushWords();
                } else {
                    flushRaw();
                }
                if (!havePendingWord) {
                    wordCharset = word->charset;
                    havePendingWord = true;
                }
                wordBytes += word->bytes;
                i = word->end;
                continue;
            }
        }
        const char c = text[i];
        jis.feed(text, i);
        if (havePendingWord && c != ' ' && c != '\t')
            flushWords();
        raw += c;
        ++i;
    }
    flushWords();
    flushRaw();
    return out;
}

} // namespace vantrel
