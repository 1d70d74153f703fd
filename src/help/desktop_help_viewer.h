// Opens the help page in the desktop's browser through xdg-open, and hears how that went.
#pragma once

#include "help_failures.h"
#include "help_viewer.h"

#include <QObject>
#include <QString>

namespace vantrel {

class DesktopHelpViewer : public HelpViewer {
public:
    struct Options {
        QString opener = QStringLiteral("xdg-open");
        // How long the opener may run before the page is reported as unconfirmed. xdg-open
        // usually hands over and ends at once, but it waits for a browser that it had to start
        // itself in the foreground; that browser is not killed.
        int answerTimeoutMs = 15000;
    };

    DesktopHelpViewer();
    explicit DesktopHelpViewer(Options options);
    ~DesktopHelpViewer() override;

    void showPage(const QString& path, QObject* context, Done done) override;

    // Openers started and not yet ended (those past their time included).
    int runningOpeners() const;

private:
    Options options_;
    QObject openers_; // parent of each request's process and timer
};

// The opener's own failures, apart so they can be checked without starting anything.
namespace help_failures {
Failure openerDidNotStart(const QString& path, const QString& opener, const QString& raw);
Failure openerFailed(const QString& path, int exitCode, const QString& raw);
Failure openerCrashed(const QString& path, const QString& opener, const QString& raw);
} // namespace help_failures

} // namespace vantrel
