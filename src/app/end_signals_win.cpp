// Windows has no termination signals: a logoff reaches the window as an ordinary close.
#include "end_signals.h"

namespace vantrel {

QString endOnTerminationSignals(QObject*) {
    return {};
}

} // namespace vantrel
