// Reads the POP and SMTP server boxes: host, port and how the connection is secured.
#pragma once

#include "failure/failure.h"

#include <QByteArray>
#include <QString>

namespace vantrel {

enum class MailService { Pop3, Smtp };

enum class TransportSecurity {
    ImplicitTls,      // TLS from the first byte (pop3s, smtps)
    StartTlsRequired, // plain connect, then STARTTLS/STLS or give up
    StartTlsIfOffered // the user asked for pop3:// or smtp://: STARTTLS when offered, else plain
};

struct MailServer {
    MailService service = MailService::Pop3;
    QString host;      // as typed; IPv6 literals without brackets
    QString asciiHost; // for the URL: IDN in punycode
    bool ipv6 = false;
    quint16 port = 0;
    TransportSecurity security = TransportSecurity::ImplicitTls;

    // "pop3s://host:995/" and the like; `path` is the EHLO name for SMTP.
    QByteArray url(const QString& path = {}) const;
    // "host:port" for messages, IPv6 in brackets.
    QString display() const;
};

// A refused field is a Failure of kind BadServerField with the box (PopServer or SmtpServer)
// and the fault filled in; the step is the caller's.
struct ServerFieldResult {
    MailServer server;
    Failure failure;
    bool ok() const { return !failure; }
};

// Accepts host, host:port, [v6]:port and, per service, pop3[s]:// or smtp[s]:// with an optional
// port. Anything else (blanks, paths, user names, other schemes, control characters) is refused.
ServerFieldResult parseServerField(const QString& field, MailService service);

} // namespace vantrel
