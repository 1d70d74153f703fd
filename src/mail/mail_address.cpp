// Address checks: a pure function with one reason per kind of fault.
#include "mail_address.h"

#include <algorithm>

namespace vantrel {

namespace {

bool isDomainChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.';
}

} // namespace

QString mailAddressProblem(const QString& address, const QString& label) {
    if (address.isEmpty())
        return QStringLiteral("%1が入力されていません").arg(label);
    for (QChar c : address) {
        // The address itself is left out of these two texts: it would break the line.
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return QStringLiteral("%1に改行または NUL 文字が含まれています").arg(label);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("%1に制御文字が含まれています").arg(label);
    }
    for (QChar c : address) {
        if (c.isSpace())
            return QStringLiteral("%1「%2」に空白が含まれています").arg(label, address);
        if (c.unicode() >= 0x80)
            return QStringLiteral("%1「%2」に全角文字など半角以外の文字「%3」が含まれています")
                .arg(label, address, QString(c));
        if (QStringView(u"<>,;:()[]\\\"").contains(c))
            return QStringLiteral("%1「%2」に使えない文字「%3」が含まれています")
                .arg(label, address, QString(c));
    }
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return QStringLiteral("%1「%2」に「@」がありません").arg(label, address);
    if (address.indexOf(u'@', at + 1) >= 0)
        return QStringLiteral("%1「%2」に「@」が 2 つ以上あります").arg(label, address);
    if (at == 0)
        return QStringLiteral("%1「%2」の「@」の前が空です").arg(label, address);
    const QString domain = address.mid(at + 1);
    if (domain.isEmpty())
        return QStringLiteral("%1「%2」の「@」の後ろ (ドメイン) が空です").arg(label, address);
    const bool domainOk = std::all_of(domain.begin(), domain.end(), isDomainChar) &&
                          !domain.startsWith(u'.') && !domain.endsWith(u'.') &&
                          !domain.startsWith(u'-') && !domain.contains(QStringLiteral(".."));
    if (!domainOk)
        return QStringLiteral("%1「%2」のドメイン「%3」が正しくありません")
            .arg(label, address, domain);
    return {};
}

QString mailAddressDomain(const QString& address) {
    return address.mid(address.lastIndexOf(u'@') + 1);
}

} // namespace vantrel
