// The backends the tool runs with on Windows: the spooler, our mail client, DPAPI and the
// desktop's browser.
#include "form1.h"

#include "help/shell_help_viewer_win.h"
#include "mail/smtp_pop3_client.h"
#include "printer/winspool_printer_queue.h"
#include "settings/dpapi_password_sealer.h"

namespace vantrel {

Form1Backends Form1Backends::real() {
    Form1Backends backends;
    backends.printer = std::make_shared<WinspoolPrinterQueue>();
    backends.mail = std::make_shared<SmtpPop3Client>();
    backends.sealer = std::make_shared<DpapiPasswordSealer>();
    backends.help = std::make_shared<ShellHelpViewer>();
    return backends;
}

} // namespace vantrel
