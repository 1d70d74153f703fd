// The help viewers' failures that do not depend on how the page is opened, apart so they can be
// checked without starting anything.
#pragma once

#include "failure/failure.h"

#include <QString>

namespace vantrel::help_failures {

Failure missingPage(const QString& path);
// The opener ran and failed: `kind` says how, `detail` holds the opener's own words.
Failure couldNotOpen(const QString& path, FailureKind kind, const QString& detail, int code = -1);
Failure noAnswer(const QString& path, int seconds);

} // namespace vantrel::help_failures
