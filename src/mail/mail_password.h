// Whether a password can go into a mail command at all.
#pragma once

#include <QString>

namespace vantrel {

// A line break or a NUL would end the command early (or start another one): such a password is
// refused before any connection is made.
inline bool passwordFitsMailCommand(const QString& password) {
    for (QChar c : password)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return false;
    return true;
}

} // namespace vantrel
