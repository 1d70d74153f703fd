// The backends the tool runs with: CUPS, our mail client, libsodium and the desktop's browser.
#include "form1.h"

#include "help/desktop_help_viewer.h"
#include "mail/smtp_pop3_client.h"
#include "printer/cups_printer_queue.h"
#include "settings/sodium_password_sealer.h"

namespace vantrel {

Form1Backends Form1Backends::real() {
    Form1Backends backends;
    backends.printer = std::make_shared<CupsPrinterQueue>();
    backends.mail = std::make_shared<SmtpPop3Client>();
    backends.sealer =
        std::make_shared<SodiumPasswordSealer>(SodiumPasswordSealer::defaultKeyPath());
    backends.help = std::make_shared<DesktopHelpViewer>();
    return backends;
}

} // namespace vantrel
