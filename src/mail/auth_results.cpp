// Authentication-Results reading (RFC 8601) and the one verdict the reply check takes from it.
#include "auth_results.h"

#include <algorithm>

namespace vantrel {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value with comments removed (quoted strings kept as written), or false when a comment
// or a quoted string is not closed.
bool withoutComments(QByteArrayView value, QByteArray& out) {
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\0')
            return false;
        if (quoted) {
            out += c;
            if (c == '\\' && i + 1 < value.size())
                out += value[++i];
            else if (c == '"')
                quoted = false;
        } else if (depth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            if (depth == 0)
                out += ' ';
        } else if (c == '(') {
            depth = 1;
        } else {
            if (c == '"')
                quoted = true;
            out += c;
        }
    }
    return depth == 0 && !quoted;
}

// Splits at `separator` outside quoted strings.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator) {
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

// Reads "name = value" pairs and plain words: a value runs to the next blank (SRS addresses
// hold "="), a quoted string is one value, unquoted.
class Scanner {
public:
    explicit Scanner(const QByteArray& text) : text_(text) {}

    bool atEnd() {
        skipBlanks();
        return i_ >= text_.size();
    }
    // A name: up to a blank or "=".
    QByteArray name() {
        skipBlanks();
        QByteArray out;
        while (i_ < text_.size() && !isBlank(text_[i_]) && text_[i_] != '=' && text_[i_] != '"')
            out += text_[i_++];
        return out;
    }
    bool equals() {
        skipBlanks();
        if (i_ < text_.size() && text_[i_] == '=') {
            ++i_;
            return true;
        }
        return false;
    }
    QByteArray value() {
        skipBlanks();
        QByteArray out;
        if (i_ < text_.size() && text_[i_] == '"') {
            for (++i_; i_ < text_.size() && text_[i_] != '"'; ++i_) {
                if (text_[i_] == '\\' && i_ + 1 < text_.size())
                    ++i_;
                out += text_[i_];
            }
            ++i_;
            return out;
        }
        while (i_ < text_.size() && !isBlank(text_[i_]))
            out += text_[i_++];
        return out;
    }

private:
    void skipBlanks() {
        while (i_ < text_.size() && isBlank(text_[i_]))
            ++i_;
    }
    const QByteArray& text_;
    qsizetype i_ = 0;
};

QString lowerDomain(QByteArrayView text) {
    QString domain = QString::fromLatin1(text).toLower();
    while (domain.endsWith(u'.'))
        domain.chop(1);
    return domain;
}

bool isAtOrBelow(const QString& name, const QString& domain) {
    return !domain.isEmpty() && (name == domain || name.endsWith(u'.' + domain));
}

// DKIM and DMARC speak of the From domain in relaxed alignment: the same domain, or one
// below the other (mail.docomo.ne.jp signing for docomo.ne.jp).
bool aligned(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && (isAtOrBelow(a, b) || isAtOrBelow(b, a));
}

// Second-level labels under which registries hand out names (example.ne.jp, example.co.uk).
bool isRegistrySecondLevel(const QString& label) {
    static const QStringList labels = {
        QStringLiteral("ac"),  QStringLiteral("ad"),  QStringLiteral("co"),  QStringLiteral("ed"),
        QStringLiteral("go"),  QStringLiteral("gr"),  QStringLiteral("lg"),  QStringLiteral("ne"),
        QStringLiteral("or"),  QStringLiteral("com"), QStringLiteral("net"), QStringLiteral("org"),
        QStringLiteral("edu"), QStringLiteral("gov"), QStringLiteral("mil")};
    return labels.contains(label);
}

} // namespace

AuthResultsHeader parseAuthenticationResults(QByteArrayView value) {
    AuthResultsHeader header;
    QByteArray text;
    if (!withoutComments(value, text))
        return header;
    const QList<QByteArray> parts = splitOutsideQuotes(text, ';');
    // authserv-id, then an optional version number.
    Scanner id(parts.first());
    header.authservId = lowerDomain(id.value());
    if (header.authservId.isEmpty())
        return header;
    if (!id.atEnd()) {
        const QByteArray version = id.value();
        bool number = false;
        version.toInt(&number);
        if (!number || !id.atEnd())
            return header;
    }
    for (qsizetype p = 1; p < parts.size(); ++p) {
        Scanner resinfo(parts.at(p));
        if (resinfo.atEnd())
            continue;
        QByteArray method = resinfo.name().toLower();
        if (method == "none" && resinfo.atEnd())
            continue;
        if (method.isEmpty() || !resinfo.equals())
            return header; // a resinfo that cannot be read: the whole header is unreadable
        if (const qsizetype slash = method.indexOf('/'); slash >= 0)
            method.truncate(slash);
        AuthResult result;
        result.method = QString::fromLatin1(method);
        result.result = QString::fromLatin1(resinfo.value()).toLower();
        if (result.result.isEmpty())
            return header;
        while (!resinfo.atEnd()) {
            const QByteArray key = resinfo.name().toLower();
            if (key.isEmpty() || !resinfo.equals())
                return header;
            const QByteArray property = resinfo.value();
            if (key == "header.d")
                result.headerD = lowerDomain(property);
            else if (key == "header.i")
                result.headerI = lowerDomain(property.mid(property.lastIndexOf('@') + 1));
            else if (key == "header.from")
                result.headerFrom = lowerDomain(property.mid(property.lastIndexOf('@') + 1));
        }
        header.results.append(result);
    }
    header.ok = true;
    return header;
}

QStringList ownAuthservDomains(const QString& accountAddress, const QString& popHost) {
    QStringList domains;
    const qsizetype at = accountAddress.lastIndexOf(u'@');
    if (at >= 0) {
        const QString domain = lowerDomain(accountAddress.mid(at + 1).toLatin1());
        if (domain.contains(u'.'))
            domains.append(domain);
    }
    const QString host = lowerDomain(popHost.toLatin1());
    if (host.isEmpty())
        return domains;
    domains.append(host);
    const bool addressLiteral =
        host.contains(u':') || std::all_of(host.begin(), host.end(), [](QChar c) {
            return c == u'.' || (c >= u'0' && c <= u'9');
        });
    if (!addressLiteral) {
        // The registrable part of the POP host, so that "mx.example.ne.jp" counts for
        // "pop.example.ne.jp": the last two labels, or three under a registry's second level.
        // An outside sender cannot get its mail stamped by those servers; what it writes
        // itself under such a name can only say "fail" about its own mail, or "pass", which
        // changes nothing.
        const QStringList labels = host.split(u'.');
        qsizetype keep = 2;
        if (labels.size() >= 3 && isRegistrySecondLevel(labels.at(labels.size() - 2)))
            keep = 3;
        if (labels.size() > keep)
            domains.append(labels.mid(labels.size() - keep).join(u'.'));
    }
    return domains;
}

bool recordsForgedSender(const QList<QByteArray>& headers, const QString& fromDomain,
                         const QStringList& ownDomains) {
    const QString from = fromDomain.toLower();
    for (const QByteArray& raw : headers) {
        const AuthResultsHeader header = parseAuthenticationResults(raw);
        bool own = false;
        for (const QString& domain : ownDomains)
            own = own || isAtOrBelow(header.authservId, domain);
        if (!header.ok || !own)
            continue;
        bool dmarcFail = false;
        bool spfFail = false;
        bool dkimPass = false;
        for (const AuthResult& result : header.results) {
            if (result.method == u"dmarc" && result.result == u"fail")
                dmarcFail =
                    dmarcFail || result.headerFrom.isEmpty() || aligned(result.headerFrom, from);
            else if (result.method == u"spf" && result.result == u"fail")
                spfFail = true;
            else if (result.method == u"dkim" && result.result == u"pass")
                dkimPass =
                    dkimPass || aligned(result.headerD, from) || aligned(result.headerI, from);
        }
        return dmarcFail || (spfFail && !dkimPass);
    }
    return false;
}

} // namespace vantrel
