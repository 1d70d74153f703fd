// No crash dialog and no process memory in an error report: the report of a crash leaves the
// heap out, and with it the password typed into the window.
#include "process_hardening.h"

#include <windows.h>

// mingw-w64's werapi.h does not compile on its own (it lacks HREPORT and its buffer sizes):
// the one call needed, as kernel32 exports it.
extern "C" __declspec(dllimport) HRESULT WINAPI WerSetFlags(DWORD flags);

namespace vantrel {
namespace {
constexpr DWORD kWerFaultReportingFlagNoHeap = 1; // WER_FAULT_REPORTING_FLAG_NOHEAP
} // namespace

bool disableCoreDumps() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return SUCCEEDED(::WerSetFlags(kWerFaultReportingFlagNoHeap));
}

} // namespace vantrel
