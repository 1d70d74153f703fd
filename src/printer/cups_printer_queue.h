// PrinterQueue on CUPS: the default destination, IPP Pause-Printer and Resume-Printer.
#pragma once

#include "printer_queue.h"

namespace vantrel {

// The server is the one libcups chooses (CUPS_SERVER, client.conf, the local socket).
class CupsPrinterQueue final : public PrinterQueue {
public:
    // How long one request may wait for the server's answer; only tests shorten it.
    explicit CupsPrinterQueue(double requestTimeoutSeconds = 30.0)
        : requestTimeoutSeconds_(requestTimeoutSeconds) {}

    DefaultPrinter defaultPrinter() override;
    PrinterResult control(const QString& printerName, PrinterCommand command) override;
    QueueState queueState(const QString& printerName) override;

    // The printer-state-message our pause sets: a stop with any other words is someone else's.
    static const char* pauseMarker();

private:
    double requestTimeoutSeconds_;
};

} // namespace vantrel
