// The help viewers' messages that do not depend on how the page is opened, apart so they can be
// read without starting anything.
#pragma once

#include <QString>

namespace vantrel::help_messages {

QString missingPage(const QString& path);
// That the page could not be opened, the reason, the file to open by hand, then `raw` (the
// opener's own words) in a bracket when there are any.
QString couldNotOpen(const QString& path, const QString& reason, const QString& raw);
QString noAnswer(const QString& path, int seconds);

} // namespace vantrel::help_messages
