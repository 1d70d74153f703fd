// Authentication-Results reading (RFC 8601) and the one verdict the reply check takes from it.
// The header holds text the sender chose (the HELO name, the envelope sender, the From domain,
// a reason), so nothing in it may make a failure the server recorded disappear: each result is
// read on its own, a "(" or '"' that is never closed is a plain character, and a failure that
// shows in the raw text but not in what was read makes the header unreadable.
#include "auth_results.h"

#include <QByteArray>

#include <algorithm>

namespace vantrel {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '/';
}

// Where the comment opened at `i` ends (just past its ")"), or -1 when it is never closed.
qsizetype commentEnd(QByteArrayView text, qsizetype i) {
    int depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            ++i;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return i + 1;
    }
    return -1;
}

// Where the quoted string opened at `i` ends (just past its '"'), or -1.
qsizetype quotedEnd(QByteArrayView text, qsizetype i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return -1;
}

// The value with closed comments turned into a blank; a "(" without its ")" stays as written.
// Then split at the ";" that stand outside closed quoted strings.
QList<QByteArray> resinfoParts(QByteArrayView value) {
    QByteArray text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '(') {
            if (const qsizetype end = commentEnd(value, i); end > 0) {
                text += ' ';
                i = end;
                continue;
            }
        } else if (c == '"') {
            if (const qsizetype end = quotedEnd(value, i); end > 0) {
                text += value.sliced(i, end - i).toByteArray();
                i = end;
                continue;
            }
        }
        text += c;
        ++i;
    }
    QList<QByteArray> parts;
    QByteArray current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            if (const qsizetype end = quotedEnd(text, i); end > 0) {
                current += QByteArrayView(text).sliced(i, end - i).toByteArray();
                i = end - 1;
                continue;
            }
        }
        if (c == ';') {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

qsizetype skipBlanks(QByteArrayView text, qsizetype i) {
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

QByteArray tokenAt(QByteArrayView text, qsizetype& i) {
    i = skipBlanks(text, i);
    const qsizetype start = i;
    while (i < text.size() && isTokenChar(text[i]))
        ++i;
    return text.sliced(start, i - start).toByteArray();
}

QString lowerDomain(QByteArrayView text) {
    QString domain = QString::fromLatin1(text).toLower();
    while (domain.endsWith(u'.'))
        domain.chop(1);
    return domain;
}

bool isAtOrBelow(const QString& name, const QString& domain) {
    return !domain.isEmpty() && (name == domain || name.endsWith(u'.' + domain));
}

// DKIM speaks of the From domain in relaxed alignment: the same domain, or one below the other
// (mail.docomo.ne.jp signing for docomo.ne.jp).
bool aligned(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && (isAtOrBelow(a, b) || isAtOrBelow(b, a));
}

bool isPlainDomain(QByteArrayView text) {
    if (text.isEmpty() || text.front() == '.' || text.back() == '.' || text.contains(".."))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

// The domain a dkim result's header.d or header.i names, or empty when it is not written
// plainly (then it vouches for nothing).
QString dkimDomain(QByteArrayView resinfo) {
    QString found;
    for (const QByteArrayView key : {QByteArrayView("header.d"), QByteArrayView("header.i")}) {
        const QByteArray lower = resinfo.toByteArray().toLower();
        for (qsizetype at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
            if (at > 0 && !isBlank(lower[at - 1]))
                continue;
            qsizetype i = skipBlanks(lower, at + key.size());
            if (i >= lower.size() || lower[i] != '=')
                continue;
            i = skipBlanks(lower, i + 1);
            qsizetype end = i;
            while (end < lower.size() && !isBlank(lower[end]))
                ++end;
            QByteArrayView value = QByteArrayView(lower).sliced(i, end - i);
            value = value.sliced(value.lastIndexOf('@') + 1);
            if (!isPlainDomain(value))
                return {};
            if (found.isEmpty())
                found = lowerDomain(value);
        }
    }
    return found;
}

// True when the raw text, comments and all, writes `method` = fail somewhere.
bool rawTextRecordsFailure(QByteArrayView value, QByteArrayView method) {
    const QByteArray lower = value.toByteArray().toLower();
    for (qsizetype at = lower.indexOf(method); at >= 0; at = lower.indexOf(method, at + 1)) {
        if (at > 0 && isTokenChar(lower[at - 1]))
            continue;
        qsizetype i = skipBlanks(lower, at + method.size());
        if (i < lower.size() && lower[i] == '/') // a method version: "dkim/1"
            while (i < lower.size() && (lower[i] == '/' || (lower[i] >= '0' && lower[i] <= '9')))
                ++i;
        i = skipBlanks(lower, i);
        if (i >= lower.size() || lower[i] != '=')
            continue;
        qsizetype j = i + 1;
        const QByteArray result = tokenAt(lower, j);
        if (result == "fail")
            return true;
    }
    return false;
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

bool isAtOrBelowAny(const QString& name, const QStringList& domains) {
    return std::any_of(domains.begin(), domains.end(),
                       [&](const QString& domain) { return isAtOrBelow(name, domain); });
}

} // namespace

AuthStamp readAuthStamp(QByteArrayView value, const QString& fromDomain) {
    AuthStamp stamp;
    const QList<QByteArray> parts = resinfoParts(value);
    // authserv-id and an optional version; Microsoft's servers start with a result instead.
    qsizetype first = 1;
    {
        const QByteArray& head = parts.first();
        qsizetype i = 0;
        const QByteArray id = tokenAt(head, i);
        const qsizetype afterId = skipBlanks(head, i);
        if (afterId < head.size() && head[afterId] == '=') {
            first = 0; // no authserv-id: the first part is a result
        } else {
            qsizetype j = afterId;
            const QByteArray version = tokenAt(head, j);
            bool number = version.isEmpty();
            if (!number)
                version.toInt(&number);
            if (id.isEmpty() || id.contains('/') || !number || skipBlanks(head, j) < head.size())
                stamp.idReadable = false;
            else
                stamp.authservId = lowerDomain(id);
        }
    }
    const QString from = fromDomain.toLower();
    bool dmarcFail = false;
    bool spfFail = false;
    bool dkimPass = false;
    // A NUL ends the text for many readers: what follows it cannot be told.
    bool unreadable = value.contains('\0');
    for (qsizetype p = first; p < parts.size(); ++p) {
        const QByteArray& part = parts.at(p);
        qsizetype i = 0;
        QByteArray method = tokenAt(part, i).toLower();
        if (const qsizetype slash = method.indexOf('/'); slash >= 0)
            method.truncate(slash);
        i = skipBlanks(part, i);
        const bool hasValue = i < part.size() && part[i] == '=';
        const bool decisive = method == "dmarc" || method == "spf" || method == "dkim";
        if (!hasValue) {
            // "none", an empty part, or a method nobody here reads: nothing to decide on.
            if (decisive)
                unreadable = true;
            continue;
        }
        ++i;
        const QByteArray result = tokenAt(part, i).toLower();
        if (result.isEmpty()) {
            unreadable = unreadable || decisive;
            continue;
        }
        if (method == "dmarc" && result == "fail")
            dmarcFail = true;
        else if (method == "spf" && result == "fail")
            spfFail = true;
        else if (method == "dkim" && result == "pass")
            dkimPass = dkimPass || aligned(dkimDomain(QByteArrayView(part).sliced(i)), from);
    }
    // A failure written where the reading above did not find it (a comment or a quoted string
    // the sender opened across it): what the server meant cannot be told.
    if ((!dmarcFail && rawTextRecordsFailure(value, "dmarc")) ||
        (!spfFail && rawTextRecordsFailure(value, "spf")))
        unreadable = true;
    if (dmarcFail || (spfFail && !dkimPass))
        stamp.verdict = StampVerdict::Forged;
    else if (unreadable)
        stamp.verdict = StampVerdict::Unreadable;
    return stamp;
}

OwnStamp ownAuthStamp(const QString& accountAddress, const QString& popHost) {
    OwnStamp own;
    QStringList& domains = own.domains;
    QString accountDomain;
    const qsizetype at = accountAddress.lastIndexOf(u'@');
    if (at >= 0) {
        accountDomain = lowerDomain(accountAddress.mid(at + 1).toLatin1());
        if (accountDomain.contains(u'.'))
            domains.append(accountDomain);
    }
    const QString host = lowerDomain(popHost.toLatin1());
    if (!host.isEmpty()) {
        domains.append(host);
        const bool addressLiteral =
            host.contains(u':') || std::all_of(host.begin(), host.end(), [](QChar c) {
                return c == u'.' || (c >= u'0' && c <= u'9');
            });
        if (!addressLiteral) {
            // The registrable part of the POP host, so that "mx.example.ne.jp" counts for
            // "pop.example.ne.jp": the last two labels, or three under a registry's second
            // level. An outside sender cannot get its mail stamped by those servers; what it
            // writes itself under such a name can only say "fail" about its own mail, or
            // "pass", which changes nothing.
            const QStringList labels = host.split(u'.');
            qsizetype keep = 2;
            if (labels.size() >= 3 && isRegistrySecondLevel(labels.at(labels.size() - 2)))
                keep = 3;
            if (labels.size() > keep)
                domains.append(labels.mid(labels.size() - keep).join(u'.'));
        }
    }
    // Gmail (and Google Workspace, read through pop.gmail.com) stamps as mx.google.com.
    static const QStringList google = {QStringLiteral("gmail.com"),
                                       QStringLiteral("googlemail.com")};
    if (isAtOrBelowAny(accountDomain, google) || isAtOrBelowAny(host, google))
        domains.append(QStringLiteral("mx.google.com"));
    // Outlook.com and Microsoft 365 (outlook.office365.com) write their header without an
    // authserv-id, above every header that came with the mail.
    static const QStringList microsoftMail = {
        QStringLiteral("outlook.com"), QStringLiteral("outlook.jp"),
        QStringLiteral("hotmail.com"), QStringLiteral("hotmail.co.jp"),
        QStringLiteral("live.com"),    QStringLiteral("live.jp"),
        QStringLiteral("msn.com")};
    static const QStringList microsoftPop = {QStringLiteral("outlook.com"),
                                             QStringLiteral("office365.com")};
    own.idLess = microsoftMail.contains(accountDomain) || isAtOrBelowAny(host, microsoftPop);
    return own;
}

SenderCheck judgeSender(const QList<AuthStamp>& stamps, const OwnStamp& own) {
    auto isOwn = [&](const AuthStamp& stamp) {
        if (!stamp.idReadable)
            return false;
        if (stamp.authservId.isEmpty())
            return own.idLess;
        return isAtOrBelowAny(stamp.authservId, own.domains);
    };
    bool seenOwn = false;
    bool forged = false;
    bool unreadable = false;
    for (const AuthStamp& stamp : stamps) {
        if (!isOwn(stamp)) {
            if (seenOwn)
                break; // the own block ends at the first header from elsewhere
            continue;
        }
        seenOwn = true;
        forged = forged || stamp.verdict == StampVerdict::Forged;
        unreadable = unreadable || stamp.verdict == StampVerdict::Unreadable;
    }
    if (!seenOwn)
        return SenderCheck::NoOwnStamp;
    if (forged)
        return SenderCheck::Forged;
    return unreadable ? SenderCheck::CannotTell : SenderCheck::Clean;
}

} // namespace vantrel
