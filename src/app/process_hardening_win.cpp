// No crash dialog and no process memory in an error report: the report of a crash leaves the
// heap out, and with it the password typed into the window.
#include "process_hardening.h"

#include <windows.h>

#include <werapi.h>

namespace vantrel {

bool disableCoreDumps() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return SUCCEEDED(::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP));
}

} // namespace vantrel
