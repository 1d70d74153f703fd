// What can be seen to be unusable in the five boxes before the queue is touched.
#pragma once

#include "settings/settings_file.h"

#include <QString>

namespace vantrel {

struct PressCheck {
    int box = -1;    // index into Text1 of the first box that cannot work; -1 when all may go
    QString message; // Japanese text for the message area: the box by its caption, what to change
    bool ok() const { return box < 0; }
};

// The boxes' captions as the window shows them; messages name the boxes by these.
QString settingCaption(int box);

// Only faults that no server could accept: empty, a blank or a control character, no "@" in an
// address, a malformed server field, a full-width character where only ASCII works. A mistyped
// but well-formed value passes and goes to the server.
PressCheck checkBeforePause(const SettingTexts& texts);

} // namespace vantrel
