// The Windows system colours the window was designed with, and the fixed colours it adds.
#pragma once

#include <QColor>

namespace vantrel {

// The five system colours the layout names. Qt has no palette role for some of them (there is
// none for the title-bar text), so each one is mapped here, once, to the colour it has in the
// standard Windows scheme; every control takes its colours from this mapping.
enum class SystemColor {
    CaptionText, // COLOR_CAPTIONTEXT: white, the title-bar text; used as the window's background
    BtnFace,     // COLOR_BTNFACE: RGB(240, 240, 240), the face of buttons and plain labels
    BtnText,     // COLOR_BTNTEXT: black, text on button faces, labels and frame captions
    Window,      // COLOR_WINDOW: white, the inside of text boxes
    WindowText,  // COLOR_WINDOWTEXT: black, text in text boxes, and the connecting line
};

QColor systemColor(SystemColor which);

// Fixed colours, the same under every scheme.
inline constexpr QColor kHeadingBlue{192, 192, 255}; // background of the two section headings
inline constexpr QColor kButtonGreen{192, 255, 192}; // face of the pause/resume button

} // namespace vantrel
