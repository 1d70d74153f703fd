// A failure of the settings file or of the key that seals its password: which kind, at which
// path, what the user can do, and the system's figure and words when it gave them.
#pragma once

#include "failure/failure.h"

namespace vantrel {

inline Failure settingsFailure(FailureKind kind, const QString& place, Remedy remedy,
                               int number = -1, const QString& detail = {}) {
    Failure failure;
    failure.kind = kind;
    failure.place = place;
    failure.remedy = remedy;
    failure.number = number;
    failure.detail = detail;
    return failure;
}

} // namespace vantrel
