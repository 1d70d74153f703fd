// PrinterQueue on CUPS: the default destination, IPP Pause-Printer and Resume-Printer.
#pragma once

#include "printer_queue.h"

namespace vantrel {

// The server is the one libcups chooses (CUPS_SERVER, client.conf, the local socket).
class CupsPrinterQueue final : public PrinterQueue {
public:
    DefaultPrinter defaultPrinter() override;
    PrinterResult control(const QString& printerName, PrinterCommand command) override;
};

} // namespace vantrel
