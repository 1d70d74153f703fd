// Core dumps off: the size limit to zero, and the process marked not dumpable.
#include "process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace vantrel {

bool disableCoreDumps() {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    // Not dumpable also covers a core piped to a handler, which ignores the size limit.
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

} // namespace vantrel
