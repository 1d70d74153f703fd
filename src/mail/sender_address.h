// The sender of a reply: the one mailbox of its From header, read from the raw bytes.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace vantrel {

// The address of a From value that holds exactly one mailbox (RFC 5322: a name with an
// address in angle brackets, or a bare address), with a quoted local part unquoted; empty for
// anything else (no address, two mailboxes, a group, a route, a NUL or a line break, an address
// with 8-bit bytes or text after the domain, a quoted local part that holds more than atom
// characters and dots). Whatever the display name holds (encoded words with "," or "<>", raw
// ISO-2022-JP, Shift_JIS or UTF-8) does not change the address. Carriers' local parts (two dots in
// a row, a dot before the "@") pass.
QString singleMailboxAddress(QByteArrayView fromValue);

// True when `address` is one plain address (local part of atom characters and dots, one "@",
// a domain of letters, digits, hyphens and dots, nothing else) equal to `expected` with ASCII
// case folded, and only that: no Unicode folding (a KELVIN SIGN is not a "K").
bool sameMailAddress(QStringView address, QStringView expected);

} // namespace vantrel
