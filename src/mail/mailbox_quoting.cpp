// Quoting of local parts for the request's headers and envelope.
#include "mailbox_quoting.h"

namespace vantrel {

namespace {

// Bytes of a non-ASCII character match nothing here, so a local part holding one ends up quoted.
bool isAtext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool isDotAtom(const QByteArray& text) {
    if (text.isEmpty() || text.startsWith('.') || text.endsWith('.') || text.contains(".."))
        return false;
    for (char c : text)
        if (c != '.' && !isAtext(c))
            return false;
    return true;
}

} // namespace

QByteArray quotedMailbox(const QString& address) {
    const QByteArray bytes = address.toUtf8();
    const qsizetype at = bytes.lastIndexOf('@');
    if (at <= 0)
        return bytes;
    const QByteArray local = bytes.left(at);
    // The size check keeps a lone quote mark from passing as both the opening and the closing one.
    if (isDotAtom(local) || (local.startsWith('"') && local.endsWith('"') && local.size() > 1))
        return bytes;
    QByteArray quoted = "\"";
    for (char c : local) {
        // Unescaped, either character would change where the quoted string ends or what it says.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"' + bytes.mid(at);
}

} // namespace vantrel
