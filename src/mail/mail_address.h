// Checks a mail address before it goes into an SMTP envelope, a header or a POP login.
#pragma once

#include <QString>

namespace vantrel {

// Empty when `address` may be used; otherwise a Japanese reason naming the box by `label`.
// Only what could change a command or a header is refused: carriers' addresses with two dots
// in a row or a dot before the "@" pass.
QString mailAddressProblem(const QString& address, const QString& label);

// The part after the "@" (the address must have passed mailAddressProblem).
QString mailAddressDomain(const QString& address);

} // namespace vantrel
