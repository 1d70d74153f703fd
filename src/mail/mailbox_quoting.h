// The standard spelling of an address whose local part is not a dot-atom.
#pragma once

#include <QByteArray>
#include <QString>

namespace vantrel {

// "taro..yamada.@docomo.ne.jp" -> "\"taro..yamada.\"@docomo.ne.jp"; an address whose local
// part is a dot-atom ("pc@example.test") comes back as it is. Carriers handed out addresses
// with two dots in a row or a dot before the "@"; written bare they are not one address to a
// strict parser (RFC 5322 header) or server (RFC 5321 envelope), quoted they are.
QByteArray quotedMailbox(const QString& address);

} // namespace vantrel
