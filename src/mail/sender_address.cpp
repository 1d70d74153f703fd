// From header reading at the byte level. GMime's address parser gives up on carriers' local
// parts and on display names that hold specials, and reads raw ISO-2022-JP display names (whose
// two-byte text contains "<", "," and "@" bytes) as addresses; a C string also ends at a NUL,
// which would hide what follows it. So the structure is read here, and the display name is
// skipped without being decoded.
#include "sender_address.h"

#include <QList>

#include <algorithm>

namespace vantrel {

namespace {

enum class Kind { Word, Special };

struct Token {
    Kind kind = Kind::Word;
    qsizetype begin = 0; // raw bytes of the token
    qsizetype end = 0;
    bool quoted = false;      // a quoted string: begin/end include the quotes
    bool blankBefore = false; // blanks or a comment stood before it
    char special() const { return kind == Kind::Special ? special_ : '\0'; }
    char special_ = '\0';
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isSpecial(char c) {
    return QByteArrayView("()<>[]:;@\\,.\"").contains(c);
}

bool isAtext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(c);
}

// "=?charset?B|Q?text?=" at `from` (no blanks inside): its length, or 0. Read as one atom, so
// that the "," or "<" a Q word may carry does not split the display name.
qsizetype encodedWordLength(QByteArrayView value, qsizetype from) {
    if (!value.sliced(from).startsWith("=?"))
        return 0;
    qsizetype questionMarks = 0;
    for (qsizetype i = from + 2; i + 1 < value.size(); ++i) {
        const char c = value[i];
        if (isBlank(c) || c == '\0')
            return 0;
        if (c == '?') {
            ++questionMarks;
            if (questionMarks >= 3 && value[i + 1] == '=')
                return i + 2 - from;
        }
    }
    return 0;
}

class Tokenizer {
public:
    // `shiftJisPairs`: inside a quoted string, a Shift_JIS lead byte takes the next byte with
    // it, so that the 0x5C ending a character such as "ソ" (0x83 0x5C) is no backslash.
    explicit Tokenizer(QByteArrayView value, bool shiftJisPairs = false)
        : value_(value), shiftJisPairs_(shiftJisPairs) {}

    // False on a NUL, an unclosed quoted string or comment.
    bool run(QList<Token>& tokens) {
        bool blank = false;
        qsizetype i = 0;
        while (i < value_.size()) {
            const char c = value_[i];
            if (c == '\0')
                return false;
            const auto u = static_cast<unsigned char>(c);
            if ((jisTwoByte_ && u >= 0x21 && u <= 0x7e) || c == '\x1b' ||
                (!isBlank(c) && !isSpecial(c))) {
                Token token;
                token.begin = i;
                const qsizetype word = jisTwoByte_ ? 0 : encodedWordLength(value_, i);
                i = word > 0 ? i + word : atomEnd(i);
                if (i <= token.begin)
                    return false;
                token.end = i;
                token.blankBefore = blank;
                tokens.append(token);
                blank = false;
                continue;
            }
            if (isBlank(c)) {
                blank = true;
                ++i;
            } else if (c == '(') {
                i = commentEnd(i);
                if (i < 0)
                    return false;
                blank = true;
            } else if (c == '"') {
                Token token;
                token.begin = i;
                i = quotedEnd(i);
                if (i < 0)
                    return false;
                token.end = i;
                token.quoted = true;
                token.blankBefore = blank;
                tokens.append(token);
                blank = false;
            } else {
                Token token;
                token.kind = Kind::Special;
                token.special_ = c;
                token.begin = i;
                token.end = i + 1;
                token.blankBefore = blank;
                tokens.append(token);
                blank = false;
                ++i;
            }
        }
        return true;
    }

private:
    // Atom characters, 8-bit bytes (raw display names) and ISO-2022-JP runs: in two-byte JIS
    // every printable byte is half of a character, whatever it would mean in ASCII.
    qsizetype atomEnd(qsizetype i) {
        while (i < value_.size()) {
            const char c = value_[i];
            if (c == '\0')
                return -1;
            if (c == '\x1b') {
                // The escape sequence is part of the atom, "(" and all.
                const QByteArrayView rest = value_.sliced(i + 1);
                if (rest.startsWith("$B") || rest.startsWith("$@")) {
                    jisTwoByte_ = true;
                    i += 3;
                } else if (rest.startsWith("$(D")) {
                    jisTwoByte_ = true;
                    i += 4;
                } else if (rest.startsWith("(B") || rest.startsWith("(J") ||
                           rest.startsWith("(I")) {
                    jisTwoByte_ = false;
                    i += 3;
                } else {
                    return -1;
                }
                continue;
            }
            const auto u = static_cast<unsigned char>(c);
            if (jisTwoByte_ && u >= 0x21 && u <= 0x7e) {
                ++i;
                continue;
            }
            if ((u < 0x20 && !isBlank(c)) || u == 0x7f)
                return -1;
            if (isBlank(c) || isSpecial(c))
                return i;
            ++i;
        }
        return i;
    }

    qsizetype commentEnd(qsizetype i) {
        int depth = 0;
        for (; i < value_.size(); ++i) {
            const char c = value_[i];
            if (c == '\0')
                return -1;
            if (c == '\\') {
                if (i + 1 < value_.size() && value_[i + 1] == '\0')
                    return -1; // a quoted pair does not make a NUL harmless
                ++i;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return -1;
    }

    qsizetype quotedEnd(qsizetype i) {
        for (++i; i < value_.size(); ++i) {
            const char c = value_[i];
            if (c == '\0')
                return -1;
            const auto u = static_cast<unsigned char>(c);
            if (shiftJisPairs_ && ((u >= 0x81 && u <= 0x9f) || (u >= 0xe0 && u <= 0xfc)) &&
                i + 1 < value_.size()) {
                if (value_[i + 1] == '\0')
                    return -1;
                ++i;
            } else if (c == '\\') {
                if (i + 1 < value_.size() && value_[i + 1] == '\0')
                    return -1;
                ++i;
            } else if (c == '"') {
                return i + 1;
            }
        }
        return -1;
    }

    QByteArrayView value_;
    bool shiftJisPairs_ = false;
    bool jisTwoByte_ = false;
};

bool isDomainLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isPlainDomain(QByteArrayView domain) {
    if (domain.isEmpty())
        return false;
    qsizetype labelLength = 0;
    for (char c : domain) {
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
        } else if (isDomainLabelChar(c)) {
            ++labelLength;
        } else {
            return false;
        }
    }
    return labelLength > 0;
}

bool isPlainLocalPart(QByteArrayView local) {
    if (local.isEmpty())
        return false;
    for (char c : local)
        if (c != '.' && !isAtext(c))
            return false;
    return true;
}

// local-part "@" domain from contiguous tokens; the quoted form of a local part reads as the
// unquoted one when it holds only atom characters and dots.
QString addrSpec(QByteArrayView value, const QList<Token>& tokens, qsizetype from, qsizetype to) {
    QByteArray local;
    QByteArray domain;
    bool afterAt = false;
    for (qsizetype i = from; i < to; ++i) {
        const Token& token = tokens.at(i);
        if (i > from && token.blankBefore)
            return {};
        const QByteArrayView raw = value.sliced(token.begin, token.end - token.begin);
        if (token.special() == '@') {
            if (afterAt)
                return {};
            afterAt = true;
            continue;
        }
        QByteArray& part = afterAt ? domain : local;
        if (token.special() == '.') {
            part += '.';
        } else if (token.kind == Kind::Special) {
            return {};
        } else if (token.quoted) {
            if (afterAt)
                return {};
            for (qsizetype k = 1; k + 1 < raw.size(); ++k) {
                if (raw[k] == '\\')
                    ++k;
                part += raw[k];
            }
        } else {
            part += raw.toByteArray();
        }
    }
    if (!afterAt || !isPlainLocalPart(local) || !isPlainDomain(domain))
        return {};
    return QString::fromLatin1(local + '@' + domain);
}

} // namespace

namespace {

QString singleMailbox(QByteArrayView fromValue, bool shiftJisPairs) {
    QList<Token> tokens;
    if (!Tokenizer(fromValue, shiftJisPairs).run(tokens) || tokens.isEmpty())
        return {};
    qsizetype open = -1;
    qsizetype close = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        switch (tokens.at(i).special()) {
        case ',': // a second mailbox (or an empty one)
        case ':': // a group
        case ';':
            return {};
        case '<':
            if (open >= 0)
                return {};
            open = i;
            break;
        case '>':
            if (open < 0 || close >= 0)
                return {};
            close = i;
            break;
        default:
            break;
        }
    }
    if (open < 0 && close < 0)
        return addrSpec(fromValue, tokens, 0, tokens.size());
    // name-addr: nothing but comments after the ">".
    if (open < 0 || close != tokens.size() - 1)
        return {};
    return addrSpec(fromValue, tokens, open + 1, close);
}

bool hasEightBit(QByteArrayView value) {
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

QString singleMailboxAddress(QByteArrayView fromValue) {
    if (QString address = singleMailbox(fromValue, false); !address.isEmpty())
        return address;
    // Raw Shift_JIS in a quoted display name, as some phones write it: read again with its
    // two-byte characters kept whole. Only where the plain reading found no mailbox, so that
    // what a strict reader sees as one address is never read as another.
    return hasEightBit(fromValue) ? singleMailbox(fromValue, true) : QString();
}

bool sameMailAddress(QStringView address, QStringView expected) {
    if (address.size() != expected.size() || address.isEmpty())
        return false;
    const QByteArray latin = address.toLatin1();
    for (QChar c : address)
        if (c.unicode() >= 0x80)
            return false;
    const qsizetype at = latin.indexOf('@');
    if (at < 0 || !isPlainLocalPart(QByteArrayView(latin).first(at)) ||
        !isPlainDomain(QByteArrayView(latin).sliced(at + 1)))
        return false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char16_t a = address[i].unicode();
        const char16_t b = expected[i].unicode();
        auto fold = [](char16_t c) -> char16_t {
            return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        if (fold(a) != fold(b))
            return false;
    }
    return true;
}

} // namespace vantrel
