// Server box parsing: a pure function, so every accepted and refused form sits in one test table.
#include "server_field.h"

#include <QUrl>

#include <algorithm>
#include <optional>

namespace vantrel {

namespace {

// A refusal on its way out of one of the steps below.
using Refusal = std::optional<Failure>;

// The box stays unset here, since the steps below do not know it; parseServerField fills it in for
// all of them. `character` stays -1 unless one character is to blame.
Failure refusal(InputFault fault, const QString& shown = {}, int character = -1) {
    Failure failure;
    failure.kind = FailureKind::BadServerField;
    failure.input = fault;
    failure.place = shown;
    failure.number = character;
    return failure;
}

bool isAsciiHostChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_';
}

bool isIpv6Char(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
           c == u':' || c == u'.';
}

// Characters no form takes. The field itself is left out where it would break the line.
Refusal checkCharacters(const QString& field) {
    if (field.isEmpty())
        return refusal(InputFault::Empty);
    // The whole field passes this loop before blanks are looked for, because the Blank refusal
    // shows the field and must not carry a CR, LF or NUL into a message. A tab is below 0x20, so
    // it counts as a control character, not as a blank.
    for (QChar c : field) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return refusal(InputFault::LineBreak);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return refusal(InputFault::ControlCharacter);
    }
    for (QChar c : field) {
        // Covers Unicode spaces too, such as the ideographic U+3000. Nothing is trimmed, so a
        // space at either end is refused as well.
        if (c.isSpace())
            return refusal(InputFault::Blank, field);
    }
    return std::nullopt;
}

// What a field holds once the scheme is taken off.
struct Split {
    QString scheme; // lower case; empty when none was typed
    QString rest;   // host and port
};

Refusal splitScheme(const QString& field, MailService service, Split& split) {
    const QString plain =
        service == MailService::Pop3 ? QStringLiteral("pop3") : QStringLiteral("smtp");
    split.rest = field;
    if (const qsizetype sep = field.indexOf(QStringLiteral("://")); sep >= 0) {
        split.scheme = field.left(sep).toLower();
        if (split.scheme != plain && split.scheme != plain + u's')
            return refusal(InputFault::OtherScheme, field);
        split.rest = field.mid(sep + 3);
    }
    // Must come before the path check, whose refusal shows the field: "user:pw/x@host" has to stop
    // here.
    if (split.rest.contains(u'@'))
        return refusal(InputFault::UserInfo); // not shown: it may hold a password
    for (QChar c : {u'/', u'?', u'#', u'\\'}) {
        if (split.rest.contains(c))
            return refusal(InputFault::PathOrQuery, field);
    }
    return std::nullopt;
}

// "[v6]" or "[v6]:port".
Refusal readBracketed(const QString& field, const QString& rest, MailServer& server,
                      std::optional<QString>& port) {
    const qsizetype close = rest.indexOf(u']');
    if (close < 0)
        return refusal(InputFault::UnclosedBracket, field);
    // In "[::1]:995" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // ":995" is left for the port.
    server.host = rest.mid(1, close - 1);
    const QString after = rest.mid(close + 1);
    if (!after.isEmpty()) {
        if (!after.startsWith(u':'))
            return refusal(InputFault::AfterBracket, field);
        // "[::1]:" sets an empty port rather than none, so readPort refuses it instead of a
        // default being used.
        port = after.mid(1);
    }
    // The colon test also turns away "[]", since all_of is true for an empty host, and an IPv4
    // address in brackets.
    const bool valid = server.host.contains(u':') &&
                       std::all_of(server.host.begin(), server.host.end(), isIpv6Char);
    if (!valid)
        return refusal(InputFault::BadIpv6, field);
    server.ipv6 = true;
    server.asciiHost = server.host;
    return std::nullopt;
}

// "host" or "host:port"; an internationalised name goes to libcurl in punycode.
Refusal readHostName(const QString& field, const QString& rest, MailServer& server,
                     std::optional<QString>& port) {
    const qsizetype colons = rest.count(u':');
    // Without brackets the last group of an address such as "::1:25" cannot be told from a port.
    if (colons > 1)
        return refusal(InputFault::UnbracketedIpv6, field);
    const qsizetype colon = rest.indexOf(u':');
    server.host = colon < 0 ? rest : rest.left(colon);
    if (colon >= 0)
        port = rest.mid(colon + 1);
    if (server.host.isEmpty())
        return refusal(InputFault::NoHost, field);
    bool ascii = true;
    for (QChar c : server.host) {
        // Characters beyond ASCII are left for toAce to judge; only ASCII ones are checked against
        // the list.
        if (c.unicode() >= 0x80)
            ascii = false;
        else if (!isAsciiHostChar(c))
            return refusal(InputFault::ForbiddenCharacter, field, c.unicode());
    }
    if (server.host.startsWith(u'.') || server.host.startsWith(u'-') ||
        server.host.contains(QStringLiteral("..")))
        return refusal(InputFault::BadHost, field);
    // toAce gives an empty result for a name it cannot convert, which the next check turns into
    // BadHost. `host` keeps the typed spelling for display().
    server.asciiHost = ascii ? server.host : QString::fromLatin1(QUrl::toAce(server.host));
    if (server.asciiHost.isEmpty())
        return refusal(InputFault::BadHost, field);
    return std::nullopt;
}

Refusal readPort(const QString& field, const QString& text, quint16& port) {
    // Five digits at most keep toUInt far from overflow. The explicit range admits only ASCII
    // digits, not the full-width ones QChar::isDigit accepts.
    const bool digits =
        !text.isEmpty() && text.size() <= 5 &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // Zero stands for both malformed text and a typed 0, so one test refuses both; 65536 fails the
    // upper bound.
    const uint value = digits ? text.toUInt() : 0;
    if (value == 0 || value > 65535)
        return refusal(InputFault::BadPort, field);
    port = static_cast<quint16>(value);
    return std::nullopt;
}

// The port and the security a form means, when the port was not typed.
void applyDefaults(const QString& scheme, bool hasPort, MailServer& server) {
    const bool pop = server.service == MailService::Pop3;
    const quint16 implicitPort = pop ? 995 : 465;
    if (scheme.isEmpty()) {
        // A bare host means the encrypted default of each protocol: POP3S, or submission.
        if (!hasPort)
            server.port = pop ? 995 : 587;
        // Needs the final port, typed or default. For SMTP, "host:465" means TLS from the first
        // byte, while "host" (587) and "host:25" require STARTTLS; for POP3, "host:110" requires
        // it too.
        server.security = server.port == implicitPort ? TransportSecurity::ImplicitTls
                                                      : TransportSecurity::StartTlsRequired;
    } else if (scheme.endsWith(u's')) {
        if (!hasPort)
            server.port = implicitPort;
        server.security = TransportSecurity::ImplicitTls;
    } else {
        if (!hasPort)
            server.port = pop ? 110 : 25;
        server.security = TransportSecurity::StartTlsIfOffered;
    }
}

// Each step relies on the ones before it, and the first refusal ends the reading, possibly with
// `server` half filled; parseServerField clears it then.
Refusal readServer(const QString& field, MailService service, MailServer& server) {
    if (Refusal refused = checkCharacters(field))
        return refused;
    Split split;
    if (Refusal refused = splitScheme(field, service, split))
        return refused;
    server.service = service;
    std::optional<QString> port;
    if (Refusal refused = split.rest.startsWith(u'[')
                              ? readBracketed(field, split.rest, server, port)
                              : readHostName(field, split.rest, server, port))
        return refused;
    if (port) {
        if (Refusal refused = readPort(field, *port, server.port))
            return refused;
    }
    applyDefaults(split.scheme, port.has_value(), server);
    return std::nullopt;
}

} // namespace

QByteArray MailServer::url(const QString& path) const {
    // Both STARTTLS modes give the plain scheme, so the URL alone does not tell them apart;
    // configure() passes the difference to libcurl through CURLOPT_USE_SSL.
    const bool tls = security == TransportSecurity::ImplicitTls;
    const char* scheme =
        service == MailService::Pop3 ? (tls ? "pop3s" : "pop3") : (tls ? "smtps" : "smtp");
    QByteArray url = scheme;
    url += "://";
    url += ipv6 ? "[" + asciiHost.toLatin1() + "]" : asciiHost.toLatin1();
    // The port is written even when it is the default, so libcurl's own default for the scheme
    // never applies.
    url += ':' + QByteArray::number(port) + '/';
    url += QUrl::toPercentEncoding(path);
    return url;
}

QString MailServer::display() const {
    return (ipv6 ? QStringLiteral("[%1]").arg(host) : host) + u':' + QString::number(port);
}

ServerFieldResult parseServerField(const QString& field, MailService service) {
    ServerFieldResult result;
    if (Refusal refused = readServer(field, service, result.server)) {
        result.failure = *refused;
        result.failure.box =
            service == MailService::Pop3 ? SettingBox::PopServer : SettingBox::SmtpServer;
        // Drops whatever the steps had stored before the refusal, so no partly read server reaches
        // the caller.
        result.server = {};
    }
    return result;
}

} // namespace vantrel
