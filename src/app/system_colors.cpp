// Maps the Windows system colours to Qt colours (the standard Windows scheme).
#include "app/system_colors.h"

namespace vantrel {

QColor systemColor(SystemColor which) {
    switch (which) {
    case SystemColor::CaptionText:
        return QColor(255, 255, 255);
    case SystemColor::BtnFace:
        return QColor(240, 240, 240);
    case SystemColor::BtnText:
        return QColor(0, 0, 0);
    case SystemColor::Window:
        return QColor(255, 255, 255);
    case SystemColor::WindowText:
        return QColor(0, 0, 0);
    }
    return QColor(0, 0, 0);
}

} // namespace vantrel
