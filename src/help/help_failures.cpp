// The help viewers' failures that do not depend on how the page is opened.
#include "help_failures.h"

namespace vantrel::help_failures {

Failure missingPage(const QString& path) {
    return {FailureStep::OpenHelp, FailureKind::FileMissing, path, {}, Remedy::Reinstall};
}

Failure couldNotOpen(const QString& path, FailureKind kind, const QString& detail, int code) {
    Failure failure{FailureStep::OpenHelp, kind, path, detail, Remedy::OpenHelpByHand};
    failure.number = code;
    return failure;
}

Failure noAnswer(const QString& path, int seconds) {
    Failure failure{
        FailureStep::OpenHelp, FailureKind::BrowserNoAnswer, path, {}, Remedy::OpenHelpByHand};
    failure.number = seconds;
    return failure;
}

} // namespace vantrel::help_failures
