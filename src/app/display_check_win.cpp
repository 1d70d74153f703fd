// Windows: Qt's platform plugin draws on the session's own desktop, which a program started in
// it always has; there is nothing to reach first.
#include "display_check.h"

namespace vantrel {

QString unreachableDisplayMessage(const QString&, const QString&) {
    return {};
}

} // namespace vantrel
