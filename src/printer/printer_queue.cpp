// The spooler-independent part of the printer interface.
#include "printer_queue.h"

namespace vantrel {

PrinterResult sendToDefaultPrinter(PrinterQueue& queue, PrinterCommand command) {
    // Looked up at every call: the user may change the default between a pause and a resume.
    const DefaultPrinter target = queue.defaultPrinter();
    if (target.name.isEmpty()) {
        PrinterResult result;
        result.reason = target.reason.isEmpty()
                            ? QStringLiteral("既定のプリンタが設定されていません。プリンタの設定で"
                                             "既定のプリンタを選んでください。")
                            : target.reason;
        return result;
    }
    return queue.control(target.name, command);
}

} // namespace vantrel
