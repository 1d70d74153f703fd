// Opens the help page in the desktop's default browser through ShellExecuteW, on a thread of its
// own, and hears how that went.
#pragma once

#include "help_failures.h"
#include "help_viewer.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vantrel {

// ShellExecuteW's "open" of `path`: its code, above 32 when the page went to a program.
std::intptr_t shellExecuteOpen(const std::wstring& path);

class ShellHelpViewer : public HelpViewer {
public:
    struct Options {
        // Called on a thread of its own with the page's absolute Windows path.
        std::function<std::intptr_t(const std::wstring& path)> open = shellExecuteOpen;
        // ShellExecute may wait for a browser's DDE answer; past this bound the user is told to
        // look, and the call is left to end on its own.
        int answerTimeoutMs = 15000;
    };

    ShellHelpViewer();
    explicit ShellHelpViewer(Options options);
    ~ShellHelpViewer() override;

    void showPage(const QString& path, QObject* context, Done done) override;

    // Opener calls started and not yet returned (those past their time included).
    int runningOpeners() const;

    struct Relay;

private:
    struct Pending;
    void finish(std::uint64_t id, std::intptr_t code);

    Options options_;
    std::uint64_t lastId_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::shared_ptr<Relay> relay_;
    QObject answers_; // receives the openers' codes on the window's thread
};

namespace help_failures {
// No failure for a code above 32 (the page went to a program), otherwise what went wrong.
Failure shellExecuteFailed(const QString& path, std::intptr_t code);
} // namespace help_failures

} // namespace vantrel
