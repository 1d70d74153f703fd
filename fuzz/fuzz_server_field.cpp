// The POP and SMTP server boxes as the user types them.
#include "fuzz_support.h"
#include "mail/server_field.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const MailService service = (data[0] & 1) != 0 ? MailService::Smtp : MailService::Pop3;
    const QString field = fuzz::text(data + 1, size - 1);
    const ServerFieldResult result = parseServerField(field, service);
    if (!result.ok()) {
        fuzz::check(result.failure.kind == FailureKind::BadServerField &&
                        result.failure.input != InputFault::None,
                    "refused without a reason");
        return 0;
    }
    const MailServer& server = result.server;
    fuzz::check(server.port != 0, "port 0 accepted");
    fuzz::check(!server.host.isEmpty() && !server.asciiHost.isEmpty(), "empty host accepted");
    fuzz::check(server.service == service, "the other service's server");
    // The URL goes to libcurl as it stands: one token of printable ASCII, nothing to smuggle.
    const QByteArray url = server.url(QStringLiteral("ehlo.example"));
    for (const char c : url)
        fuzz::check(c >= 0x21 && c <= 0x7e, "URL with a blank, control or non-ASCII byte");
    fuzz::check(url.count("://") == 1, "URL with a second scheme");
    fuzz::check(!url.contains('@'), "URL with user information");
    fuzz::check(!server.display().isEmpty(), "empty display text");
    // What the box shows back is accepted again as the same server.
    const ServerFieldResult again = parseServerField(server.display(), service);
    fuzz::check(again.ok() && again.server.port == server.port &&
                    again.server.asciiHost == server.asciiHost,
                "host:port from display() not read back as the same server");
    return 0;
}
