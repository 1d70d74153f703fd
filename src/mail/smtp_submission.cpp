// SMTP submission of the request mail through libcurl, on a connection we open ourselves: so the
// TCP connect has its own short limit, the greeting and the TLS handshake a longer one, and the
// EHLO name can be the address literal of our end of that very connection.
#include "mail_address.h"
#include "mail_mime.h"
#include "mail_password.h"
#include "mailbox_quoting.h"
#include "smtp_exchange.h"
#include "tcp_connect.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace vantrel {

namespace {

// RFC 5321 gives the greeting minutes; half a minute for greeting, EHLO, STARTTLS and the TLS
// handshake together is what a patient client waits, and still inside the exchange deadline.
constexpr qint64 kGreetingAndHandshakeMs = 30000;

struct Upload {
    const QByteArray* data = nullptr;
    qsizetype offset = 0;
};

size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const qsizetype chunk =
        std::min(static_cast<qsizetype>(size * count), upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->constData() + upload->offset, static_cast<size_t>(chunk));
    upload->offset += chunk;
    return static_cast<size_t>(chunk);
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

QString addressText(const Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address.family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr);
    return inet_ntop(address.family, raw, text, sizeof text) ? QString::fromLatin1(text)
                                                             : QString();
}

// getaddrinfo has no time limit of its own: it runs on a thread of its own, and a lookup that
// outlives the wait finishes there and frees what it shares with us. The answer is handed over
// by one release store, so nothing else is shared while the lookup runs.
struct Lookup {
    std::atomic<bool> finished{false};
    int status = 0;
    std::vector<Address> addresses;
};

Failure resolve(const MailServer& server, qint64 waitMs, std::vector<Address>& out) {
    startSockets(); // without it getaddrinfo fails, and says so below
    auto lookup = std::make_shared<Lookup>();
    const QByteArray host = server.asciiHost.toLatin1();
    const QByteArray port = QByteArray::number(server.port);
    std::thread([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        lookup->status = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
        for (addrinfo* ai = found; ai && lookup->addresses.size() < 16; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
                continue;
            Address address;
            std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
            address.length = static_cast<socklen_t>(ai->ai_addrlen);
            address.family = ai->ai_family;
            lookup->addresses.push_back(address);
        }
        if (found)
            ::freeaddrinfo(found);
        lookup->finished.store(true, std::memory_order_release);
    }).detach();
    // A short sleep between looks: a lookup takes milliseconds to seconds, and this runs on a
    // worker thread, never the window's.
    const QDeadlineTimer until(std::max<qint64>(waitMs, 0));
    while (!lookup->finished.load(std::memory_order_acquire)) {
        if (until.hasExpired())
            return sendFailure(server, FailureKind::HostLookupTimedOut, Remedy::CheckNetwork);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (lookup->status != 0 || lookup->addresses.empty()) {
        Failure failure = sendFailure(server, FailureKind::HostNotFound, Remedy::CheckServerName);
        if (lookup->status != 0)
#ifdef _WIN32
            // Qt builds with UNICODE, where gai_strerror is the wide-character one.
            failure.detail = QStringLiteral("[getaddrinfo: %1]").arg(lookup->status);
#else
            failure.detail = QStringLiteral("[getaddrinfo: %1]")
                                 .arg(QString::fromLocal8Bit(::gai_strerror(lookup->status)));
#endif
        return failure;
    }
    out = lookup->addresses;
    return {};
}

struct Connected {
    SocketHandle fd = kNoSocket;
    Address local;
    Address remote;
};

// A non-blocking connect to each address in turn, all within `limitMs`.
Connected connectFirst(const std::vector<Address>& addresses, qint64 limitMs, int& lastErrno,
                       bool& timedOut) {
    const QDeadlineTimer limit(limitMs);
    lastErrno = 0;
    timedOut = false;
    for (const Address& address : addresses) {
        if (limit.hasExpired()) {
            timedOut = true;
            break;
        }
        const TcpConnectResult attempt =
            connectBefore(address.family, reinterpret_cast<const sockaddr*>(&address.storage),
                          address.length, limit);
        if (attempt.fd == kNoSocket) {
            lastErrno = attempt.error;
            timedOut = timedOut || attempt.timedOut;
            continue;
        }
        const SocketHandle fd = attempt.fd;
        Connected connected;
        connected.local.length = sizeof connected.local.storage;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&connected.local.storage),
                          &connected.local.length) != 0) {
            lastErrno = lastSocketError();
            closeSocket(fd);
            continue;
        }
        connected.local.family = connected.local.storage.ss_family;
        connected.remote = address;
        connected.fd = fd;
        timedOut = false;
        return connected;
    }
    return {};
}

// The name we greet with: the machine's own when it is fully qualified, else the address
// literal of our end of the connection, which every server takes ("[127.0.0.1]",
// "[IPv6:::1]"). A bare "myhost" is refused by servers that check (reject_non_fqdn_helo).
QString ehloName(const Address& local) {
    static const QRegularExpression fqdn(
        QStringLiteral("^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+"
                       "[A-Za-z](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QString name = QSysInfo::machineHostName();
    if (name.size() <= 253 && fqdn.match(name).hasMatch())
        return name;
    if (local.family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local.storage);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text))
                return QStringLiteral("[%1]").arg(QString::fromLatin1(text));
        }
        return QStringLiteral("[IPv6:%1]").arg(addressText(local));
    }
    return QStringLiteral("[%1]").arg(addressText(local));
}

// libcurl gets our connected socket instead of making its own.
struct Handoff {
    SocketHandle fd = kNoSocket;
};

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr*) {
    auto* handoff = static_cast<Handoff*>(user);
    const SocketHandle fd = handoff->fd;
    handoff->fd = kNoSocket; // libcurl owns it now and closes it
    return fd == kNoSocket ? CURL_SOCKET_BAD : fd;
}

int onSocketOptions(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// What can be seen to be unusable before any connection: the server box, both addresses and
// the password.
Failure checkRequest(const SmtpRequest& request, MailServer& server) {
    const ServerFieldResult parsed = parseServerField(request.server, MailService::Smtp);
    server = parsed.server;
    Failure failure = parsed.failure;
    if (!failure)
        failure = checkMailAddress(request.from, SettingBox::Account);
    if (!failure)
        failure = checkMailAddress(request.to, SettingBox::MobileAddress);
    if (!failure && !passwordFitsMailCommand(request.password)) {
        failure.kind = FailureKind::BadPassword;
        failure.box = SettingBox::Password;
        failure.input = InputFault::LineBreak;
        failure.remedy = Remedy::RetypePassword;
    }
    if (failure) {
        failure.step = FailureStep::SendRequest;
        if (failure.remedy == Remedy::None)
            failure.remedy = Remedy::FixTheBox;
    }
    return failure;
}

Failure connectFailure(const MailServer& server, qint64 limitMs, int lastErrno, bool timedOut) {
    if (timedOut) {
        Failure failure = sendFailure(server, FailureKind::ConnectTimedOut, Remedy::CheckNetwork);
        failure.number = static_cast<int>((limitMs + 999) / 1000);
        failure.detail = QStringLiteral("[connect: timed out]");
        return failure;
    }
#ifdef _WIN32
    const bool unreachable = lastErrno == WSAENETUNREACH || lastErrno == WSAEHOSTUNREACH;
#else
    const bool unreachable = lastErrno == ENETUNREACH || lastErrno == EHOSTUNREACH;
#endif
    Failure failure =
        unreachable ? sendFailure(server, FailureKind::NetworkUnreachable, Remedy::CheckNetwork)
                    : sendFailure(server, FailureKind::ConnectRefused, Remedy::CheckSubmissionPort);
    failure.detail = QStringLiteral("[connect: %1]").arg(socketErrorText(lastErrno));
    return failure;
}

// What every connection of one send shares.
struct Submission {
    const MailServer& server;
    const SmtpRequest& request;
    const SmtpPop3Options& options;
    const QDeadlineTimer& deadline;
    QByteArray message;
    QByteArray sender;
    QByteArray recipient;
};

Submission prepare(const SmtpRequest& request, const MailServer& server,
                   const SmtpPop3Options& options, const QDeadlineTimer& deadline) {
    Submission submission{server, request, options, deadline, {}, {}, {}};
    submission.message = buildRequestMessage(
        request, QDateTime::currentDateTime(),
        request.messageId.isEmpty() ? newMessageId(request.from) : request.messageId);
    // RFC 5321 spells a local part that is no dot-string ("taro..yamada.") quoted; servers
    // (Postfix, Exim, the carriers') take the quotes off and deliver to the same mailbox.
    submission.sender = "<" + quotedMailbox(request.from) + ">";
    submission.recipient = "<" + quotedMailbox(request.to) + ">";
    return submission;
}

// The name resolves to the address we are connected to: libcurl looks nothing up.
curl_slist* pinAddress(CURL* handle, const MailServer& server, const Address& remote) {
    const QString text = addressText(remote);
    if (server.ipv6 || server.asciiHost == text)
        return nullptr;
    const QByteArray entry = (server.asciiHost + u':' + QString::number(server.port) + u':' +
                              (remote.family == AF_INET6 ? u'[' + text + u']' : text))
                                 .toLatin1();
    curl_slist* resolveTo = curl_slist_append(nullptr, entry.constData());
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolveTo);
    return resolveTo;
}

// One SMTP session on our connected socket, which libcurl takes over: the login (libcurl's
// own choice of mechanism when `mechanism` is empty), the envelope and the message.
CURLcode submitOnce(const Submission& s, const Connected& connected, const QByteArray& mechanism,
                    Exchange& exchange) {
    CURL* handle = exchange.handle;
    exchange.greetingName = ehloName(connected.local);
    // libcurl logs in only when the server offers AUTH; a server without AUTH gets none.
    configure(exchange, s.server, s.server.url(exchange.greetingName), s.request.from,
              s.request.password, s.options);
    traceSmtpCommands(exchange);
    Handoff handoff{connected.fd};
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &handoff);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
    curl_slist* resolveTo = pinAddress(handle, s.server, connected.remote);
    // The TCP connect is done; libcurl's connect phase is now greeting, EHLO, STARTTLS,
    // handshake and AUTH.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<qint64>(
                         1, std::min(kGreetingAndHandshakeMs, s.deadline.remainingTime()))));
    const QByteArray loginOptions = "AUTH=" + mechanism;
    if (!mechanism.isEmpty())
        curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, loginOptions.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, s.sender.constData());
    curl_slist* recipients = curl_slist_append(nullptr, s.recipient.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients);
    Upload upload{&s.message, 0};
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s.message.size()));
    const CURLcode code = perform(exchange, s.deadline);
    if (handoff.fd != kNoSocket)
        closeSocket(handoff.fd); // libcurl failed before it took the socket
    curl_slist_free_all(recipients);
    curl_slist_free_all(resolveTo);
    return code;
}

// Only over TLS may a refused mechanism be followed by one that shows the password to the
// server (PLAIN, LOGIN), as mail clients do. False when no other mechanism may follow.
bool queueFallbacks(const Exchange& exchange, CURLcode code, bool tlsRequired,
                    QList<QByteArray>& tried, QList<QByteArray>& mechanisms) {
    const bool secured = tlsRequired || exchange.startTlsAccepted;
    if (code != CURLE_LOGIN_DENIED || !secured || exchange.authTried.isEmpty())
        return false;
    tried.append(exchange.authTried);
    for (const QByteArray& fallback : {QByteArray("PLAIN"), QByteArray("LOGIN")}) {
        if (exchange.authOffered.contains(fallback) && !tried.contains(fallback) &&
            !mechanisms.contains(fallback))
            mechanisms.append(fallback);
    }
    return true;
}

} // namespace

SendResult SmtpPop3Client::SendMail(const SmtpRequest& request) {
    MailServer server;
    if (Failure refused = checkRequest(request, server))
        return {refused};
    const QDeadlineTimer deadline(options_.exchangeTimeoutSeconds * 1000);
    const qint64 connectMs = options_.connectTimeoutSeconds * 1000;
    std::vector<Address> addresses;
    if (Failure unknown = resolve(server, std::min(connectMs, deadline.remainingTime()), addresses))
        return {unknown};
    const Submission submission = prepare(request, server, options_, deadline);

    const bool tlsRequired = server.security != TransportSecurity::StartTlsIfOffered;
    QList<QByteArray> mechanisms{QByteArray()}; // libcurl's own choice first
    QList<QByteArray> tried;
    int connections = 0;
    Failure last; // the last refusal is what the user reads
    for (qsizetype attempt = 0; attempt < mechanisms.size(); ++attempt) {
        int lastErrno = 0;
        bool timedOut = false;
        const qint64 connectLimit = std::min(connectMs, deadline.remainingTime());
        const Connected connected = connectFirst(addresses, connectLimit, lastErrno, timedOut);
        if (connected.fd == kNoSocket)
            return {last ? last : connectFailure(server, connectLimit, lastErrno, timedOut)};
        ++connections;
        Exchange exchange;
        if (!exchange.handle) {
            closeSocket(connected.fd);
            return {sendFailure(server, FailureKind::Internal, Remedy::None)};
        }
        const CURLcode code = submitOnce(submission, connected, mechanisms[attempt], exchange);
        exchange.connections = connections;
        recordCounters(exchange, 0);
        if (code == CURLE_OK)
            return {};
        last = exchangeFailure(server, code, exchange, request.password, request.from);
        if (!queueFallbacks(exchange, code, tlsRequired, tried, mechanisms) ||
            deadline.hasExpired())
            break;
    }
    return {last};
}

} // namespace vantrel
