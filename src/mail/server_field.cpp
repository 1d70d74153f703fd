// Server box parsing: a pure function, so every accepted and refused form sits in one test table.
#include "server_field.h"

#include <QUrl>

#include <algorithm>

namespace vantrel {

namespace {

QString serviceName(MailService service) {
    return service == MailService::Pop3 ? QStringLiteral("POP") : QStringLiteral("SMTP");
}

ServerFieldResult refuse(MailService service, const QString& why) {
    ServerFieldResult result;
    result.error =
        QStringLiteral("%1 サーバーの指定が正しくありません: %2").arg(serviceName(service), why);
    return result;
}

bool isAsciiHostChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_';
}

bool isIpv6Char(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
           c == u':' || c == u'.';
}

} // namespace

QByteArray MailServer::url(const QString& path) const {
    const bool tls = security == TransportSecurity::ImplicitTls;
    const char* scheme =
        service == MailService::Pop3 ? (tls ? "pop3s" : "pop3") : (tls ? "smtps" : "smtp");
    QByteArray url = scheme;
    url += "://";
    url += ipv6 ? "[" + asciiHost.toLatin1() + "]" : asciiHost.toLatin1();
    url += ':' + QByteArray::number(port) + '/';
    url += QUrl::toPercentEncoding(path);
    return url;
}

QString MailServer::display() const {
    return (ipv6 ? QStringLiteral("[%1]").arg(host) : host) + u':' + QString::number(port);
}

ServerFieldResult parseServerField(const QString& field, MailService service) {
    if (field.isEmpty())
        return refuse(service, QStringLiteral("サーバー名が入力されていません"));
    for (QChar c : field) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return refuse(service, QStringLiteral("改行または NUL 文字が含まれています"));
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return refuse(service, QStringLiteral("制御文字が含まれています"));
        if (c.isSpace())
            return refuse(service, QStringLiteral("「%1」に空白が含まれています").arg(field));
    }

    const QString plain =
        service == MailService::Pop3 ? QStringLiteral("pop3") : QStringLiteral("smtp");
    const QString secure = plain + u's';
    QString rest = field;
    QString scheme;
    if (const qsizetype sep = field.indexOf(QStringLiteral("://")); sep >= 0) {
        scheme = field.left(sep).toLower();
        if (scheme != plain && scheme != secure)
            return refuse(service,
                          QStringLiteral("「%1」: 使える形式は「%2://」と「%3://」だけです")
                              .arg(field, plain, secure));
        rest = field.mid(sep + 3);
    }
    if (rest.contains(u'@'))
        return refuse(service,
                      QStringLiteral("「%1」: ユーザー名やパスワードは含められません").arg(field));
    for (QChar c : {u'/', u'?', u'#', u'\\'}) {
        if (rest.contains(c))
            return refuse(
                service,
                QStringLiteral("「%1」: ホスト名とポート番号のほかは指定できません").arg(field));
    }

    MailServer server;
    server.service = service;
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return refuse(service,
                          QStringLiteral("「%1」: IPv6 アドレスの「]」がありません").arg(field));
        server.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return refuse(service,
                              QStringLiteral("「%1」: 「]」の後ろには「:ポート番号」だけが書けます")
                                  .arg(field));
            hasPort = true;
            portText = after.mid(1);
        }
        const bool valid = server.host.contains(u':') &&
                           std::all_of(server.host.begin(), server.host.end(), isIpv6Char);
        if (!valid)
            return refuse(service,
                          QStringLiteral("「%1」: IPv6 アドレスが正しくありません").arg(field));
        server.ipv6 = true;
        server.asciiHost = server.host;
    } else {
        const qsizetype colons = rest.count(u':');
        if (colons > 1)
            return refuse(
                service,
                QStringLiteral("「%1」: IPv6 アドレスは [ ] で囲んでください (例: [::1]:995)")
                    .arg(field));
        if (colons == 1) {
            const qsizetype colon = rest.indexOf(u':');
            server.host = rest.left(colon);
            portText = rest.mid(colon + 1);
            hasPort = true;
        } else {
            server.host = rest;
        }
        if (server.host.isEmpty())
            return refuse(service, QStringLiteral("「%1」: ホスト名がありません").arg(field));
        bool ascii = true;
        for (QChar c : server.host) {
            if (c.unicode() >= 0x80) {
                ascii = false;
            } else if (!isAsciiHostChar(c)) {
                return refuse(service,
                              QStringLiteral("「%1」: ホスト名に使えない文字「%2」があります")
                                  .arg(field, QString(c)));
            }
        }
        if (server.host.startsWith(u'.') || server.host.startsWith(u'-') ||
            server.host.contains(QStringLiteral("..")))
            return refuse(service, QStringLiteral("「%1」: ホスト名が正しくありません").arg(field));
        server.asciiHost = ascii ? server.host : QString::fromLatin1(QUrl::toAce(server.host));
        if (server.asciiHost.isEmpty())
            return refuse(service, QStringLiteral("「%1」: ホスト名が正しくありません").arg(field));
    }

    if (hasPort) {
        const bool digits = !portText.isEmpty() && portText.size() <= 5 &&
                            std::all_of(portText.begin(), portText.end(),
                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
        const uint value = digits ? portText.toUInt() : 0;
        if (value == 0 || value > 65535)
            return refuse(service,
                          QStringLiteral("「%1」: ポート番号は 1〜65535 の数字で指定してください")
                              .arg(field));
        server.port = static_cast<quint16>(value);
    }

    const quint16 implicitPort = service == MailService::Pop3 ? 995 : 465;
    if (scheme.isEmpty()) {
        // A bare host means the encrypted default of each protocol: POP3S, or submission.
        if (!hasPort)
            server.port = service == MailService::Pop3 ? 995 : 587;
        server.security = server.port == implicitPort ? TransportSecurity::ImplicitTls
                                                      : TransportSecurity::StartTlsRequired;
    } else if (scheme == secure) {
        if (!hasPort)
            server.port = implicitPort;
        server.security = TransportSecurity::ImplicitTls;
    } else {
        if (!hasPort)
            server.port = service == MailService::Pop3 ? 110 : 25;
        server.security = TransportSecurity::StartTlsIfOffered;
    }

    ServerFieldResult result;
    result.ok = true;
    result.server = server;
    return result;
}

} // namespace vantrel
