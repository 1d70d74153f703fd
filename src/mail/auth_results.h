// What a receiving server recorded about a message's sender in Authentication-Results.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace vantrel {

struct AuthResult {
    QString method;     // "dmarc", "spf", "dkim" ..., lower case
    QString result;     // "pass", "fail", "softfail" ..., lower case
    QString headerD;    // dkim header.d, lower case
    QString headerI;    // dkim header.i (domain part), lower case
    QString headerFrom; // dmarc header.from, lower case
};

struct AuthResultsHeader {
    bool ok = false;    // false when the header could not be read
    QString authservId; // lower case, without a trailing dot
    QList<AuthResult> results;
};

// One Authentication-Results value (RFC 8601), unfolded or not.
AuthResultsHeader parseAuthenticationResults(QByteArrayView value);

// The names under which the account's own server signs its Authentication-Results: the
// account's mail domain and the POP server's host and registrable part. See the .cpp for why.
QStringList ownAuthservDomains(const QString& accountAddress, const QString& popHost);

// True when the topmost of `headers` (topmost first) whose authserv-id is one of `ownDomains`
// (or below one) records dmarc=fail, or spf=fail with no dkim=pass for `fromDomain`. Headers
// from elsewhere are ignored: anyone on the way, the sender included, can write them.
bool recordsForgedSender(const QList<QByteArray>& headers, const QString& fromDomain,
                         const QStringList& ownDomains);

} // namespace vantrel
