// The password kept out of every text meant for the user or the log: the password itself and
// the forms in which it went to the server (its base64, and an AUTH PLAIN answer), replaced
// before any cut, so that no cut can leave the start of one behind.
#pragma once

#include <QString>

namespace vantrel {

// `text` with every form of `password` replaced by "****", then cut to `maxChars` (all of it
// when negative). `user` gives the AUTH PLAIN form; `cutBefore` says that `text` was already
// cut by someone else (a library's fixed buffer), so a tail that begins a form is dropped too.
QString scrubbed(QString text, const QString& password, const QString& user = {},
                 qsizetype maxChars = -1, bool cutBefore = false);

} // namespace vantrel
