// SMTP submission of the request mail through libcurl, on a connection we open ourselves: so the
// TCP connect has its own short limit, the greeting and the TLS handshake a longer one, and the
// EHLO name can be the address literal of our end of that very connection.
#include "curl_exchange.h"
#include "mail_address.h"
#include "mail_mime.h"
#include "mailbox_quoting.h"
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

bool resolve(const MailServer& server, qint64 waitMs, std::vector<Address>& out, QString& why) {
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
        if (until.hasExpired()) {
            why = QStringLiteral("サーバー名「%1」を時間内に調べられませんでした。ネットワークと"
                                 "SMTP サーバー名を確認してください")
                      .arg(server.host);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (lookup->status != 0 || lookup->addresses.empty()) {
        why = QStringLiteral("サーバー名「%1」が見つかりません。SMTP サーバー名を確認してください")
                  .arg(server.host);
        return false;
    }
    out = lookup->addresses;
    return true;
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

} // namespace

SendResult CurlMailClient::SendMail(const SmtpRequest& request) {
    SendResult result;
    const auto failed = [&](QString error) {
        result.error = std::move(error);
        return result;
    };
    const ServerFieldResult parsed = parseServerField(request.server, MailService::Smtp);
    if (!parsed.ok)
        return failed(kSendFailed + QStringLiteral(": ") + parsed.error);
    for (const QString& problem :
         {mailAddressProblem(request.from, kAccountLabel),
          mailAddressProblem(request.to, kMobileLabel), passwordProblem(request.password)}) {
        if (!problem.isEmpty())
            return failed(kSendFailed + QStringLiteral(": ") + problem);
    }
    const MailServer& server = parsed.server;
    const QDeadlineTimer deadline(options_.exchangeTimeoutSeconds * 1000);
    const qint64 connectMs = options_.connectTimeoutSeconds * 1000;

    std::vector<Address> addresses;
    QString why;
    if (!resolve(server, std::min(connectMs, deadline.remainingTime()), addresses, why))
        return failed(composeFailure(kSendFailed, server, why, {}, {}, request.password));

    const QByteArray message = buildRequestMessage(
        request, QDateTime::currentDateTime(),
        request.messageId.isEmpty() ? newMessageId(request.from) : request.messageId);
    // RFC 5321 spells a local part that is no dot-string ("taro..yamada.") quoted; servers
    // (Postfix, Exim, the carriers') take the quotes off and deliver to the same mailbox.
    const QByteArray sender = "<" + quotedMailbox(request.from) + ">";
    const QByteArray recipient = "<" + quotedMailbox(request.to) + ">";

    // Only over TLS may a refused mechanism be followed by one that shows the password to
    // the server (PLAIN, LOGIN), as mail clients do; the last refusal is what the user reads.
    const bool tlsRequired = server.security != TransportSecurity::StartTlsIfOffered;
    QList<QByteArray> mechanisms{QByteArray()}; // libcurl's own choice first
    QList<QByteArray> tried;
    int connections = 0;
    QString lastError;
    for (qsizetype attempt = 0; attempt < mechanisms.size(); ++attempt) {
        int lastErrno = 0;
        bool timedOut = false;
        const qint64 connectLimit = std::min(connectMs, deadline.remainingTime());
        Connected connected = connectFirst(addresses, connectLimit, lastErrno, timedOut);
        if (connected.fd == kNoSocket) {
            const QString reason =
                timedOut ? QStringLiteral("サーバーに接続できません (%1 秒以内に応答がありません)。"
                                          "サーバー名とポート番号、ネットワークを確認してください")
                               .arg((connectLimit + 999) / 1000)
                         : QStringLiteral("サーバーに接続できません。サーバー名とポート番号を確認"
                                          "してください (送信用のポートは通常 587 番 (STARTTLS) "
                                          "か 465 番 (「smtps://」) です)");
            const QString technical =
                timedOut ? QStringLiteral("connect: timed out")
                         : QStringLiteral("connect: %1").arg(socketErrorText(lastErrno));
            return failed(lastError.isEmpty() ? composeFailure(kSendFailed, server, reason, {},
                                                               technical, request.password)
                                              : lastError);
        }
        ++connections;
        Exchange exchange(MailService::Smtp);
        if (!exchange.handle) {
            closeSocket(connected.fd);
            return failed(kSendFailed + QStringLiteral(": libcurl を初期化できません"));
        }
        exchange.greetingName = ehloName(connected.local);
        // libcurl logs in only when the server offers AUTH; a server without AUTH gets none.
        configure(exchange, server, server.url(exchange.greetingName), request.from,
                  request.password, options_);
        traceSmtpCommands(exchange);
        Handoff handoff{connected.fd};
        curl_easy_setopt(exchange.handle, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl_easy_setopt(exchange.handle, CURLOPT_OPENSOCKETDATA, &handoff);
        curl_easy_setopt(exchange.handle, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
        // The name resolves to the address we are connected to: libcurl looks nothing up.
        const QString remote = addressText(connected.remote);
        curl_slist* resolveTo = nullptr;
        if (!server.ipv6 && server.asciiHost != remote) {
            const QByteArray entry =
                (server.asciiHost + u':' + QString::number(server.port) + u':' +
                 (connected.remote.family == AF_INET6 ? u'[' + remote + u']' : remote))
                    .toLatin1();
            resolveTo = curl_slist_append(nullptr, entry.constData());
            curl_easy_setopt(exchange.handle, CURLOPT_RESOLVE, resolveTo);
        }
        // The TCP connect is done; libcurl's connect phase is now greeting, EHLO, STARTTLS,
        // handshake and AUTH.
        curl_easy_setopt(exchange.handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<qint64>(
                             1, std::min(kGreetingAndHandshakeMs, deadline.remainingTime()))));
        if (!mechanisms[attempt].isEmpty()) {
            const QByteArray options = "AUTH=" + mechanisms[attempt];
            curl_easy_setopt(exchange.handle, CURLOPT_LOGIN_OPTIONS, options.constData());
        }
        curl_easy_setopt(exchange.handle, CURLOPT_MAIL_FROM, sender.constData());
        curl_slist* recipients = curl_slist_append(nullptr, recipient.constData());
        curl_easy_setopt(exchange.handle, CURLOPT_MAIL_RCPT, recipients);
        Upload upload{&message, 0};
        curl_easy_setopt(exchange.handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(exchange.handle, CURLOPT_READFUNCTION, onUpload);
        curl_easy_setopt(exchange.handle, CURLOPT_READDATA, &upload);
        curl_easy_setopt(exchange.handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(message.size()));
        const CURLcode code = perform(exchange, deadline);
        if (handoff.fd != kNoSocket)
            closeSocket(handoff.fd); // libcurl failed before it took the socket
        curl_slist_free_all(recipients);
        curl_slist_free_all(resolveTo);
        exchange.connections = connections;
        recordCounters(exchange, 0);
        if (code == CURLE_OK) {
            result.ok = true;
            return result;
        }
        lastError =
            failureText(kSendFailed, server, code, exchange, request.password, request.from);
        const bool secured = tlsRequired || exchange.startTlsAccepted;
        if (code != CURLE_LOGIN_DENIED || !secured || exchange.authTried.isEmpty())
            break;
        tried.append(exchange.authTried);
        for (const QByteArray& fallback : {QByteArray("PLAIN"), QByteArray("LOGIN")}) {
            if (exchange.authOffered.contains(fallback) && !tried.contains(fallback) &&
                !mechanisms.contains(fallback))
                mechanisms.append(fallback);
        }
        if (deadline.hasExpired())
            break;
    }
    return failed(lastError);
}

} // namespace vantrel
