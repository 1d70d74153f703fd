// The window's words for what loading and saving kovel.ini found: the notices of a load that
// worked, and the failures laid out with what they mean for the file.
#pragma once

#include "settings/settings_file.h"

#include <QString>

namespace vantrel::texts {

// A box's name as the window's checks call it: "POP", "SMTP", "アカウント", ...
QString settingBoxName(int box);

// The message area's text after a load, naming the file by `fileName`; empty when all is well.
QString loadMessage(const LoadResult& loaded, const QString& fileName);

// The message area's text after a save: why it failed, or what it changed (a replaced link);
// empty when it was saved as it was.
QString saveMessage(const SaveResult& saved, const QString& fileName);

} // namespace vantrel::texts
