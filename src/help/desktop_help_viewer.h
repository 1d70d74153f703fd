// Opens the help page in the desktop's browser through QDesktopServices.
#pragma once

#include "help_viewer.h"

namespace vantrel {

class DesktopHelpViewer : public HelpViewer {
public:
    // Hands the page to the desktop (xdg-open) and returns at once; each call opens it anew.
    QString showPage(const QString& path) override;
};

} // namespace vantrel
