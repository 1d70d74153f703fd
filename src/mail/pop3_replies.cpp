// Pure readers of POP3 replies and the digests of APOP and CRAM-MD5.
#include "pop3_replies.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace vantrel::pop3 {

// Names and arguments match in any case, and an unlisted keyword is passed over. "login-delay
// 90000 user" splits into LOGIN-DELAY, 90000 and USER, which gives a delay of 86400 and sets the
// per-user flag. At most 32 SASL mechanisms are kept over all lines together.
void addCapabilityLine(Capabilities& capabilities, const QByteArray& line) {
    const QByteArrayList words = line.simplified().toUpper().split(' ');
    if (words.isEmpty() || words.first().isEmpty())
        return;
    const QByteArray& name = words.first();
    if (name == "TOP")
        capabilities.top = true;
    else if (name == "UIDL")
        capabilities.uidl = true;
    else if (name == "USER")
        capabilities.user = true;
    else if (name == "STLS")
        capabilities.stls = true;
    else if (name == "UTF8")
        capabilities.utf8 = true;
    else if (name == "PIPELINING")
        capabilities.pipelining = true;
    else if (name == "LOGIN-DELAY" && words.size() >= 2) {
        bool ok = false;
        // A number that does not parse or overflows int leaves ok false, and the delay noted
        // before stays.
        const int seconds = words[1].toInt(&ok);
        // More than a day is not a pace a pause can keep: read as a day.
        if (ok && seconds >= 0)
            capabilities.loginDelaySeconds = qMin(seconds, 86400);
        capabilities.loginDelayPerUser = words.size() >= 3 && words[2] == "USER";
    } else if (name == "SASL")
        for (qsizetype i = 1; i < words.size() && capabilities.sasl.size() < 32; ++i)
            capabilities.sasl.append(words[i]);
}

QByteArray apopTimestamp(const QByteArray& greeting) {
    const qsizetype open = greeting.indexOf('<');
    if (open < 0)
        return {};
    const qsizetype close = greeting.indexOf('>', open);
    if (close < 0)
        return {};
    // The angle brackets stay in the stamp, because the APOP digest covers them too.
    const QByteArray stamp = greeting.mid(open, close - open + 1);
    // RFC 1939: a msg-id, so printable ASCII with an "@" and nothing that could break a line.
    if (!stamp.contains('@') || stamp.size() > 256)
        return {};
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7e.
    for (char c : stamp)
        if (c < 0x21 || c > 0x7e)
            return {};
    return stamp;
}

QByteArray responseCode(const QByteArray& statusLine) {
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0 || statusLine.size() <= space + 1 || statusLine.at(space + 1) != '[')
        return {};
    const qsizetype close = statusLine.indexOf(']', space);
    if (close < 0)
        return {};
    // In "-ERR [IN-USE] busy" the space is at 4 and the closing bracket at 12, so six characters
    // from index 6 are taken: IN-USE.
    return statusLine.mid(space + 2, close - space - 2).toUpper();
}

QByteArray apopDigest(const QByteArray& timestamp, const QByteArray& password) {
    return QCryptographicHash::hash(timestamp + password, QCryptographicHash::Md5).toHex();
}

QByteArray cramMd5Response(const QByteArray& user, const QByteArray& password,
                           const QByteArray& challengeBase64) {
    const QByteArray challenge = QByteArray::fromBase64(challengeBase64);
    // The decoded challenge is the message and the password is the key; swapped, they would still
    // compile but give a wrong answer.
    const QByteArray digest =
        QMessageAuthenticationCode::hash(challenge, password, QCryptographicHash::Md5).toHex();
    return (user + ' ' + digest).toBase64();
}

} // namespace vantrel::pop3
