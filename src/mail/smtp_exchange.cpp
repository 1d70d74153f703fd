// One libcurl exchange with an SMTP server: handle set-up, time limits, and what a failure
// means for the user (a Failure; the window words it).
#include "smtp_exchange.h"

#include "tcp_connect.h"

#include <cctype>
#include <mutex>
#include <optional>

namespace vantrel {

namespace {

// libcurl hands every server reply line to the header callback.
size_t onReplyLine(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const auto bytes = static_cast<qsizetype>(size * count);
    exchange->bytesReceived += bytes;
    const QByteArray line = QByteArray(data, bytes).trimmed();
    const bool refusal = line.size() >= 3 && (line[0] == '4' || line[0] == '5') &&
                         std::isdigit(static_cast<unsigned char>(line[1])) &&
                         std::isdigit(static_cast<unsigned char>(line[2]));
    // Kept whole (libcurl bounds a line): the password is scrubbed from it before it is cut.
    if (refusal)
        exchange->lastRefusal = line.left(kMaxKeptReplyLine);
    if (exchange->lastCommand == "STARTTLS" && line.startsWith("220"))
        exchange->startTlsAccepted = true; // libcurl fails the transfer if the handshake does
    // "250-AUTH PLAIN LOGIN": the last EHLO's list counts (after STARTTLS it may differ).
    if (line.size() > 9 && line.startsWith("250") && (line[3] == '-' || line[3] == ' ') &&
        line.mid(4, 5).toUpper() == "AUTH ") {
        exchange->authOffered.clear();
        for (const QByteArray& word : line.mid(9).left(1000).split(' '))
            if (!word.isEmpty() && exchange->authOffered.size() < 32)
                exchange->authOffered.append(word.toUpper());
    }
    return size * count;
}

// Sees each command line libcurl sends; keeps the verb alone, and for AUTH its mechanism, so
// that no credential is ever copied out of libcurl's buffer.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    auto* exchange = static_cast<Exchange*>(user);
    const QByteArray line = QByteArray::fromRawData(data, static_cast<qsizetype>(size));
    const qsizetype end = line.indexOf(' ');
    QByteArray verb =
        line.left(end < 0 ? qMin<qsizetype>(line.size(), 16) : qMin(end, 16)).trimmed().toUpper();
    if (verb.isEmpty())
        return 0;
    const bool known = verb == "EHLO" || verb == "HELO" || verb == "STARTTLS" || verb == "AUTH" ||
                       verb == "MAIL" || verb == "RCPT" || verb == "DATA";
    if (!known)
        return 0; // QUIT (sent on the way out), a SASL continuation (credentials) ...
    exchange->lastCommand = verb;
    if (verb == "AUTH" && end >= 0) {
        const QByteArray rest = line.mid(end + 1, 40);
        const qsizetype space = rest.indexOf(' ');
        exchange->authTried = (space < 0 ? rest : rest.left(space)).trimmed().toUpper();
    }
    return 0;
}

} // namespace

void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void traceSmtpCommands(Exchange& exchange) {
    curl_easy_setopt(exchange.handle, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(exchange.handle, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(exchange.handle, CURLOPT_VERBOSE, 1L); // feeds onDebug, prints nothing
}

namespace {

struct Verdict {
    FailureKind kind;
    Remedy remedy;
};

// What to check when the connection or its encryption fails: the usual mix-ups of ports and
// of the smtp:// / smtps:// forms.
Remedy portRemedy(const MailServer& server) {
    if (server.security == TransportSecurity::ImplicitTls)
        return Remedy::DropImplicitTlsForm;
    if (server.port == 465)
        return Remedy::UseImplicitTlsForm;
    return Remedy::CheckSubmissionPort;
}

bool mentionsHelo(const QByteArray& refusal) {
    const QByteArray lower = refusal.toLower();
    return lower.contains("helo") || lower.contains("ehlo");
}

// What the server's refusal of a command says, whatever libcurl made of it.
std::optional<Verdict> refusalVerdict(const Exchange& exchange) {
    const QByteArray& command = exchange.lastCommand;
    const QByteArray& refusal = exchange.lastRefusal;
    // Postfix checks the greeting only when the recipient comes (smtpd_delay_reject), so a
    // refused name shows up as a refused RCPT: name it as what it is.
    if ((command == "EHLO" || command == "HELO" || command == "RCPT" || command == "MAIL") &&
        !refusal.isEmpty() && mentionsHelo(refusal))
        return Verdict{FailureKind::GreetingRefused, Remedy::CheckServerAndPort};
    if ((command == "MAIL" || command == "RCPT") && refusal.startsWith("530"))
        return Verdict{FailureKind::LoginNotOffered, Remedy::UseStartTls};
    return std::nullopt;
}

Verdict certificateVerdict(const QByteArray& detail) {
    if (detail.contains("subject name"))
        return {FailureKind::CertificateNameMismatch, Remedy::CheckServerName};
    if (detail.contains("expired"))
        return {FailureKind::CertificateExpired, Remedy::AskAdministrator};
    return {FailureKind::CertificateUntrusted, Remedy::AskAdministrator};
}

Verdict timeoutVerdict(const MailServer& server, const QByteArray& command) {
    if (command.isEmpty()) // not even the greeting
        return {FailureKind::TimedOut, portRemedy(server)};
    if (command == "DATA")
        return {FailureKind::DeliveryUnknown, Remedy::CheckPhoneInbox};
    return {FailureKind::TimedOut, Remedy::TryLater};
}

Verdict codeVerdict(CURLcode code, const MailServer& server, const Exchange& exchange,
                    const QByteArray& detail) {
    const QByteArray& command = exchange.lastCommand;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return {FailureKind::HostNotFound, Remedy::CheckServerName};
    case CURLE_COULDNT_CONNECT:
        return {FailureKind::ConnectRefused, portRemedy(server)};
    case CURLE_OPERATION_TIMEDOUT:
        return timeoutVerdict(server, command);
    case CURLE_RECV_ERROR:
        if (detail.contains("Too large")) // no mail server's line is that long
            return {FailureKind::TooLarge, portRemedy(server)};
        return {FailureKind::ConnectionCut, Remedy::TryLater};
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        if (exchange.authTried.isEmpty())
            return {FailureKind::NoLoginMechanism, Remedy::AskAdministrator};
        return {FailureKind::LoginRefused, Remedy::CheckAccountAndPassword};
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateVerdict(detail);
    case CURLE_SSL_CACERT_BADFILE: // SSL_CERT_FILE / SSL_CERT_DIR name no readable store
        return {FailureKind::TlsFailed, Remedy::AskAdministrator};
    case CURLE_SSL_CONNECT_ERROR:
        return {FailureKind::TlsFailed, portRemedy(server)};
    case CURLE_USE_SSL_FAILED:
        return {FailureKind::TlsNotOffered, Remedy::UseImplicitTlsOrPlain};
    case CURLE_REMOTE_ACCESS_DENIED:
        if (command == "EHLO" || command == "HELO")
            return {FailureKind::GreetingRefused, Remedy::CheckServerAndPort};
        return {FailureKind::ConnectRefused, Remedy::CheckServerAndPort};
    case CURLE_GOT_NOTHING:
        return {FailureKind::ConnectionCut, portRemedy(server)};
    case CURLE_SEND_ERROR:
        // libcurl reports the refused envelope commands this way ("MAIL failed: 550").
        if (detail.startsWith("MAIL failed"))
            return {FailureKind::SenderRefused, Remedy::CheckAccountAddress};
        if (detail.startsWith("RCPT failed"))
            return {FailureKind::RecipientRefused, Remedy::CheckMobileAddress};
        return {FailureKind::ConnectionCut, Remedy::TryLater};
    case CURLE_WEIRD_SERVER_REPLY:
        if (command.isEmpty()) // the greeting itself was a refusal
            return {FailureKind::ConnectRefused, portRemedy(server)};
        // libcurl refuses bytes that came behind the 220 to STARTTLS (they could have been
        // injected on the way): encryption could not start.
        if (command == "STARTTLS")
            return {FailureKind::TlsFailed, portRemedy(server)};
        return {FailureKind::Refused, Remedy::None};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return {FailureKind::Internal, Remedy::None};
    default:
        return {FailureKind::TransferFailed, Remedy::TryLater};
    }
}

// libcurl builds each command line in a buffer of at most 64 KiB and reports a longer one as
// "out of memory"; the AUTH line carries the password in base64 (4 bytes for 3), with the
// account beside it.
bool passwordOverflowsLogin(CURLcode code, const QString& password) {
    constexpr qsizetype kCommandLineBytes = 64 * 1024;
    constexpr qsizetype kRoomForTheAccount = 256;
    return code == CURLE_OUT_OF_MEMORY &&
           (password.toUtf8().size() + kRoomForTheAccount) / 3 * 4 >= kCommandLineBytes;
}

} // namespace

Failure sendFailure(const MailServer& server, FailureKind kind, Remedy remedy) {
    Failure failure;
    failure.step = FailureStep::SendRequest;
    failure.kind = kind;
    failure.place = server.display();
    failure.remedy = remedy;
    return failure;
}

QString failureDetail(const QByteArray& serverWords, const QString& technical,
                      const QString& password, const QString& user) {
    QString detail = scrubbed(QString::fromUtf8(serverWords), password, user, kServerWordsChars);
    detail.replace(u'\r', u' ').replace(u'\n', u' ');
    if (!technical.isEmpty())
        detail += (detail.isEmpty() ? QString() : QStringLiteral(" ")) +
                  QStringLiteral("[%1]").arg(scrubbed(technical, password, user));
    return detail;
}

Failure exchangeFailure(const MailServer& server, CURLcode code, const Exchange& exchange,
                        const QString& password, const QString& user) {
    const QByteArray detail(exchange.errorBuffer.data());
    Failure failure;
    if (passwordOverflowsLogin(code, password)) {
        // Only its length is told, never the password.
        failure = sendFailure(server, FailureKind::PasswordTooLong, Remedy::RetypePassword);
        failure.number = static_cast<int>(password.size());
    } else {
        const Verdict verdict =
            refusalVerdict(exchange).value_or(codeVerdict(code, server, exchange, detail));
        failure = sendFailure(server, verdict.kind, verdict.remedy);
    }
    QString technical = QStringLiteral("curl: %1 (%2)")
                            .arg(QString::fromUtf8(curl_easy_strerror(code)))
                            .arg(static_cast<int>(code));
    if (!detail.isEmpty() && detail != curl_easy_strerror(code))
        // libcurl's buffer may have cut an echoed password: a tail that begins it goes too.
        technical += QStringLiteral(": ") +
                     scrubbed(QString::fromUtf8(detail), password, user, -1,
                              detail.size() >= static_cast<qsizetype>(CURL_ERROR_SIZE) - 1);
    QByteArray serverWords = exchange.lastRefusal;
    // The name a refused greeting carried is ours, and the user may need to see it.
    if (failure.kind == FailureKind::GreetingRefused)
        serverWords = "EHLO " + exchange.greetingName.toUtf8() +
                      (serverWords.isEmpty() ? QByteArray() : ": " + serverWords);
    failure.detail = failureDetail(serverWords, technical, password, user);
    return failure;
}

namespace {

long securityLevel(TransportSecurity security) {
    switch (security) {
    case TransportSecurity::ImplicitTls:
        return CURLUSESSL_ALL;
    case TransportSecurity::StartTlsRequired:
        return CURLUSESSL_ALL;
    case TransportSecurity::StartTlsIfOffered:
        return CURLUSESSL_TRY;
    }
    return CURLUSESSL_ALL;
}

} // namespace

// What every handle gets: the server, TLS with verification, credentials and time limits.
void configure(Exchange& exchange, const MailServer& server, const QByteArray& url,
               const QString& user, const QString& password, const SmtpPop3Options& options) {
    CURL* handle = exchange.handle;
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_USE_SSL, securityLevel(server.security));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Debian's libcurl has its bundle path built in and ignores OpenSSL's variables.
    const QByteArray certFile = qgetenv("SSL_CERT_FILE");
    if (!certFile.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, certFile.constData());
    const QByteArray certDir = qgetenv("SSL_CERT_DIR");
    if (!certDir.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAPATH, certDir.constData());
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, exchange.errorBuffer.data());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onReplyLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
}

// One perform within the call's overall time budget.
CURLcode perform(Exchange& exchange, const QDeadlineTimer& deadline) {
    const qint64 remaining = deadline.remainingTime();
    if (remaining <= 0)
        return CURLE_OPERATION_TIMEDOUT;
    curl_easy_setopt(exchange.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    // libcurl 7.88 measures CURLOPT_TIMEOUT from the connection's last activity while it waits
    // for a pingpong reply (e.g. the answer to the end of DATA), so a server that stalls there
    // is only bounded by the per-reply limit, 120 s by default: bound that too.
    curl_easy_setopt(exchange.handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>((remaining + 999) / 1000));
    exchange.errorBuffer[0] = '\0';
    exchange.lastRefusal.clear();
    exchange.lastCommand.clear();
    exchange.authTried.clear();
    exchange.authOffered.clear();
    exchange.startTlsAccepted = false;
    const CURLcode code = curl_easy_perform(exchange.handle);
    long connects = 0;
    if (curl_easy_getinfo(exchange.handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
        exchange.connections += static_cast<int>(connects);
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (code != CURLE_OK &&
        curl_easy_getinfo(exchange.handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
        socket != CURL_SOCKET_BAD) {
        // libcurl may keep a timed-out connection and, at cleanup, send QUIT on it and wait
        // for a reply from the server that already stalled. Nothing useful can follow a
        // failure, so cut the connection and let that QUIT fail at once.
        shutdownSocket(socket);
    }
    return code;
}

} // namespace vantrel
