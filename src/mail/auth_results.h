// What a receiving server recorded about a message's sender in Authentication-Results.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace vantrel {

// One header's word on the sender, as far as the reply check needs it.
enum class StampVerdict : quint8 {
    Clean,      // no failure recorded for the From domain
    Forged,     // dmarc=fail, or spf=fail without an aligned dkim=pass
    Unreadable, // a result of the header cannot be read: it may be a failure
};

// One Authentication-Results header, reduced to whose it is and what it says.
struct AuthStamp {
    // Lower case, without a trailing dot; empty when the header names no authserv-id
    // (Microsoft's servers write it so) or when the id cannot be read.
    QString authservId;
    bool idReadable = true; // false: the header's author cannot be told
    StampVerdict verdict = StampVerdict::Clean;
};

// Reads one Authentication-Results value (RFC 8601), unfolded or not, for mail whose From
// domain is `fromDomain`. Each result (method=result) is read on its own: a property the
// sender chose (smtp.mailfrom, smtp.helo, header.from, a reason) that does not parse drops
// nothing else.
AuthStamp readAuthStamp(QByteArrayView value, const QString& fromDomain);

// The names under which the account's own server stamps its Authentication-Results.
struct OwnStamp {
    QStringList domains; // authserv-ids at or below one of these are the own server's
    bool idLess = false; // the provider writes its header without an authserv-id
    bool known() const { return idLess || !domains.isEmpty(); }
};

// From the account's mail domain and the POP server's host (its registrable part too), and
// the stamps of the big providers that are not under either (Gmail's mx.google.com,
// Microsoft's id-less header). See the .cpp for why each is safe.
OwnStamp ownAuthStamp(const QString& accountAddress, const QString& popHost);

// What the account's own server said about a message's sender.
enum class SenderCheck : quint8 {
    Unjudged,   // not judged yet: the stamps are still with the entry
    NoOwnStamp, // the own server wrote nothing the tool can recognise
    Clean,
    Forged,
    CannotTell, // an own header whose verdict cannot be read
};

// The verdict of the block of own headers at the top (`stamps` topmost first): all headers of
// the own server above the first one from elsewhere after them. Any own header that records a
// failure makes it Forged; one that cannot be read makes it CannotTell. Headers from elsewhere
// decide nothing: anyone on the way, the sender included, can write them.
SenderCheck judgeSender(const QList<AuthStamp>& stamps, const OwnStamp& own);

} // namespace vantrel
