// Whether Qt's platform plugin will reach a display. Qt aborts when it does not, so the tool
// asks first and can say so in words.
#pragma once

#include <QString>

namespace vantrel {

// platform and display are Qt's -platform and -display options (empty: not given); the
// environment (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR) supplies the rest.
// Returns an empty text when a display answers or a platform other than X11 and Wayland was
// chosen (offscreen, vnc ...: Qt's own business); else a message in Japanese and English.
QString unreachableDisplayMessage(const QString& platform, const QString& display);

} // namespace vantrel
