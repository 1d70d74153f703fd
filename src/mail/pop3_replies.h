// Pure readers of POP3 replies: capabilities (RFC 2449), the APOP timestamp of a greeting,
// response codes (RFC 3206), and the answers of the login mechanisms.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace vantrel::pop3 {

struct Capabilities {
    bool known = false; // CAPA answered
    bool top = false;
    bool uidl = false;
    bool user = false;
    bool stls = false;
    bool utf8 = false;
    bool pipelining = false;
    // RFC 2449 LOGIN-DELAY: the least number of seconds between two logins; -1 when not said.
    int loginDelaySeconds = -1;
    bool loginDelayPerUser = false; // "LOGIN-DELAY n USER": CAPA after login gives the user's
    QByteArrayList sasl;            // upper case
    bool hasSasl(const char* mechanism) const { return sasl.contains(mechanism); }
};

// Adds one line of a CAPA answer.
void addCapabilityLine(Capabilities& capabilities, const QByteArray& line);

// "<...@...>" from a greeting, empty when there is none (then APOP is not offered).
QByteArray apopTimestamp(const QByteArray& greeting);

// "AUTH", "IN-USE", "SYS/TEMP" ... from "-ERR [CODE] text"; empty without one.
QByteArray responseCode(const QByteArray& statusLine);

// The APOP command's digest and the CRAM-MD5 answer, in lower-case hex as the RFCs write them.
QByteArray apopDigest(const QByteArray& timestamp, const QByteArray& password);
QByteArray cramMd5Response(const QByteArray& user, const QByteArray& password,
                           const QByteArray& challengeBase64);

} // namespace vantrel::pop3
