// Checks a mail address before it goes into an SMTP envelope, a header or a POP login.
#pragma once

#include "failure/failure.h"

#include <QString>

namespace vantrel {

// No failure when `address` may be used; otherwise a BadAddress failure naming `box`, with
// its fault (the step is the caller's). Only what could change a command or a header is
// refused: carriers' addresses with two dots in a row or a dot before the "@" pass.
Failure checkMailAddress(const QString& address, SettingBox box);

// The part after the "@" (the address must have passed checkMailAddress).
QString mailAddressDomain(const QString& address);

} // namespace vantrel
