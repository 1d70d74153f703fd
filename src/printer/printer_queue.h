// The default printer and the pause/resume of a printer's queue, behind one small interface
// so the window can be tested with a fake and later built against another spooler.
#pragma once

#include <QString>
#include <cstdint>

namespace vantrel {

// The spooler's command numbers: the window keeps them as the text "1" or "2".
enum class PrinterCommand : std::int32_t { Pause = 1, Resume = 2 };

struct DefaultPrinter {
    QString name;   // empty when there is none or the spooler cannot be reached
    QString reason; // Japanese text saying why `name` is empty; empty otherwise
};

struct PrinterResult {
    bool ok = false;
    QString printerName; // the printer the command went to (empty when there was none)
    QString reason;      // Japanese text with the cause when !ok
};

class PrinterQueue {
public:
    virtual ~PrinterQueue() = default;
    // Must be safe to call from a worker thread; never prompts on a terminal.
    virtual DefaultPrinter defaultPrinter() = 0;
    virtual PrinterResult control(const QString& printerName, PrinterCommand command) = 0;
};

// Looks the default printer up anew and sends it the command.
PrinterResult sendToDefaultPrinter(PrinterQueue& queue, PrinterCommand command);

} // namespace vantrel
