// PrinterQueue on the Windows spooler: the default printer, and its queue paused or resumed
// with SetPrinterW.
#pragma once

#include "printer_queue.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

namespace vantrel {

// The spooler calls the queue makes, as pointers so a test can watch the calls and their
// arguments; system() holds the real ones.
struct WinspoolApi {
    BOOL(WINAPI* getDefaultPrinter)(LPWSTR buffer, LPDWORD size);
    BOOL(WINAPI* openPrinter)(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
    BOOL(WINAPI* setPrinter)(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
    BOOL(WINAPI* closePrinter)(HANDLE printer);
    DWORD(WINAPI* lastError)();
    BOOL(WINAPI* getPrinter)(HANDLE printer, DWORD level, LPBYTE info, DWORD size, LPDWORD needed);

    static WinspoolApi system();
};

// Windows keeps no reason with a paused queue, so our pause leaves a small file of ours (the
// queue's name and the time) in the state directory; a paused queue it does not name is
// someone else's.
class WinspoolPrinterQueue final : public PrinterQueue {
public:
    WinspoolPrinterQueue();
    explicit WinspoolPrinterQueue(WinspoolApi api, QString markerPath = defaultMarkerPath());

    DefaultPrinter defaultPrinter() override;
    PrinterResult control(const QString& printerName, PrinterCommand command) override;
    QueueState queueState(const QString& printerName) override;

    // %LOCALAPPDATA%\vantrel\paused-printer.txt, beside the event log.
    static QString defaultMarkerPath();

private:
    WinspoolApi api_;
    QString markerPath_;
};

// The failures, apart so they can be checked without a spooler.
namespace winspool_failures {
// The system's words for a Win32 error code, for a failure's detail: "code: words".
QString systemWords(DWORD code);
Failure defaultPrinterFailed(DWORD code);
Failure openFailed(const QString& printerName, PrinterCommand command, DWORD code);
Failure controlFailed(const QString& printerName, PrinterCommand command, DWORD code);
Failure stateFailed(const QString& printerName, DWORD code);
} // namespace winspool_failures

} // namespace vantrel
