// SMTP submission and POP3 listing through libcurl, with GMime for the mail itself.
#include "curl_mail_client.h"

#include "mail_address.h"
#include "mail_mime.h"
#include "server_field.h"
#include "uidl_listing.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSysInfo>

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

namespace vantrel {

namespace {

const QString kAccountLabel = QStringLiteral("アカウント (PC のメールアドレス)");
const QString kMobileLabel = QStringLiteral("携帯のメールアドレス");
const QString kSendFailed = QStringLiteral("メールを送信できませんでした");
const QString kListFailed = QStringLiteral("メールボックスを確認できませんでした");

// A UIDL listing of 100,000 messages is about 2.5 MB; anything far beyond is not a mailbox.
constexpr qsizetype kMaxResponseBytes = 64 * 1024 * 1024;

void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle and what its transfers received.
struct Exchange {
    explicit Exchange(MailService kind) : service(kind), handle(curl_easy_init()) {}
    ~Exchange() {
        if (handle)
            curl_easy_cleanup(handle); // closes the connection (QUIT) with the handle's cache
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    MailService service;
    CURL* handle;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    QByteArray body;
    qint64 bytesReceived = 0;
    QByteArray lastRefusal; // the server's last "-ERR" or 4xx/5xx line
    int connections = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const auto bytes = static_cast<qsizetype>(size * count);
    exchange->bytesReceived += bytes;
    if (exchange->body.size() + bytes > kMaxResponseBytes)
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    exchange->body.append(data, bytes);
    return size * count;
}

// libcurl hands every server reply line of POP3 and SMTP to the header callback.
size_t onReplyLine(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const auto bytes = static_cast<qsizetype>(size * count);
    exchange->bytesReceived += bytes;
    const QByteArray line = QByteArray(data, bytes).trimmed();
    const bool refusal = exchange->service == MailService::Pop3
                             ? line.startsWith("-ERR")
                             : line.size() >= 3 && (line[0] == '4' || line[0] == '5') &&
                                   std::isdigit(static_cast<unsigned char>(line[1])) &&
                                   std::isdigit(static_cast<unsigned char>(line[2]));
    if (refusal)
        exchange->lastRefusal = line.left(300);
    return size * count;
}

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

QString scrubbed(QString text, const QString& password) {
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("****"));
    return text;
}

QString passwordProblem(const QString& password) {
    for (QChar c : password) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return QStringLiteral("パスワードに改行または NUL 文字が含まれています");
    }
    return {};
}

QString reasonFor(CURLcode code, MailService service, const QByteArray& detail) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("サーバー名が見つかりません");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("サーバーに接続できません");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("サーバーが時間内に応答しませんでした");
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return service == MailService::Smtp ? QStringLiteral("ログインが拒否されました")
                                            : QStringLiteral("ログインできません");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("サーバーの証明書を確認できません (信頼できない証明書か、"
                              "サーバー名が証明書と一致しません)");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("信頼する証明書の一覧を読み込めません (SSL_CERT_FILE / "
                              "SSL_CERT_DIR を確認してください)");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("暗号化 (TLS) 接続を確立できません");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("サーバーが暗号化 (STARTTLS) に対応していません");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("この接続方式には対応していません");
    case CURLE_REMOTE_ACCESS_DENIED:
        return QStringLiteral("サーバーが接続を拒否しました");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("サーバーから応答がありません");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("サーバーの応答が大きすぎます");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("メモリが足りません");
    case CURLE_SEND_ERROR:
        // libcurl reports the refused envelope commands this way ("MAIL failed: 550").
        if (detail.startsWith("MAIL failed"))
            return QStringLiteral("送信元のアドレスがサーバーに拒否されました");
        if (detail.startsWith("RCPT failed"))
            return QStringLiteral("宛先のアドレスがサーバーに拒否されました");
        return QStringLiteral("通信が途中で切れました");
    case CURLE_RECV_ERROR:
        return QStringLiteral("通信が途中で切れました");
    case CURLE_WEIRD_SERVER_REPLY:
        return service == MailService::Smtp
                   ? QStringLiteral("サーバーがメールを受け付けませんでした")
                   : QStringLiteral("サーバーがコマンドを受け付けませんでした");
    default:
        return QStringLiteral("通信に失敗しました");
    }
}

QString failureText(const QString& action, const MailServer& server, CURLcode code,
                    const Exchange& exchange, const QString& password) {
    const QByteArray detail(exchange.errorBuffer.data());
    QString text = QStringLiteral("%1 (%2 サーバー %3): %4")
                       .arg(action,
                            server.service == MailService::Pop3 ? QStringLiteral("POP")
                                                                : QStringLiteral("SMTP"),
                            server.display(), reasonFor(code, server.service, detail));
    if (!exchange.lastRefusal.isEmpty())
        text += QStringLiteral(" (サーバーの応答: %1)")
                    .arg(scrubbed(QString::fromUtf8(exchange.lastRefusal), password));
    QString technical = QStringLiteral("curl: %1 (%2)")
                            .arg(QString::fromUtf8(curl_easy_strerror(code)))
                            .arg(static_cast<int>(code));
    if (!detail.isEmpty() && detail != curl_easy_strerror(code))
        technical += QStringLiteral(": ") + scrubbed(QString::fromUtf8(detail), password);
    return text + QStringLiteral(" [%1]").arg(technical);
}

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

// What every handle gets: the server, TLS with verification, credentials and time limits.
void configure(Exchange& exchange, const MailServer& server, const QByteArray& url,
               const QString& user, const QString& password, const CurlMailOptions& options) {
    CURL* handle = exchange.handle;
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR,
                     server.service == MailService::Pop3 ? "pop3,pop3s" : "smtp,smtps");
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
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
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
        ::shutdown(socket, SHUT_RDWR);
    }
    return code;
}

// The name we greet the SMTP server with: the machine's, when it is a plain DNS name.
QString ehloName() {
    static const QRegularExpression dnsName(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    const QString name = QSysInfo::machineHostName();
    return dnsName.match(name).hasMatch() ? name : QStringLiteral("localhost");
}

// The checks of a POP call that need no connection; empty when all passed.
QString popInputProblem(const PopLogin& login, ServerFieldResult& server) {
    server = parseServerField(login.server, MailService::Pop3);
    if (!server.ok)
        return server.error;
    if (QString problem = mailAddressProblem(login.user, kAccountLabel); !problem.isEmpty())
        return problem;
    return passwordProblem(login.password);
}

struct PopResult {
    bool ok = false;
    QString error;
    QList<UidlItem> items;
};

// A fresh login and UIDL on `exchange`, whose connection then stays open for TOP.
PopResult loginAndListUidls(Exchange& exchange, const MailServer& server, const PopLogin& login,
                            const CurlMailOptions& options, const QDeadlineTimer& deadline) {
    PopResult result;
    if (!exchange.handle) {
        result.error = kListFailed + QStringLiteral(": libcurl を初期化できません");
        return result;
    }
    configure(exchange, server, server.url(), login.user, login.password, options);
    // A POP3 session sees the mailbox as it was at login, so never reuse an older one.
    curl_easy_setopt(exchange.handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(exchange.handle, CURLOPT_CUSTOMREQUEST, "UIDL");
    const CURLcode code = perform(exchange, deadline);
    curl_easy_setopt(exchange.handle, CURLOPT_FRESH_CONNECT, 0L);
    if (code != CURLE_OK) {
        result.error = failureText(kListFailed, server, code, exchange, login.password);
        return result;
    }
    std::optional<QList<UidlItem>> items = parseUidlListing(exchange.body);
    if (!items) {
        result.error = QStringLiteral("%1 (POP サーバー %2): UIDL の応答を読み取れません")
                           .arg(kListFailed, server.display());
        return result;
    }
    result.ok = true;
    result.items = std::move(*items);
    return result;
}

} // namespace

CurlMailClient::CurlMailClient(CurlMailOptions options) : options_(options) {
    ensureCurl();
}

QString CurlMailClient::SendMail(const SmtpRequest& request) {
    const ServerFieldResult parsed = parseServerField(request.server, MailService::Smtp);
    if (!parsed.ok)
        return kSendFailed + QStringLiteral(": ") + parsed.error;
    for (const QString& problem :
         {mailAddressProblem(request.from, kAccountLabel),
          mailAddressProblem(request.to, kMobileLabel), passwordProblem(request.password)}) {
        if (!problem.isEmpty())
            return kSendFailed + QStringLiteral(": ") + problem;
    }
    const MailServer& server = parsed.server;

    const QByteArray message =
        buildRequestMessage(request, QDateTime::currentDateTime(), newMessageId(request.from));
    Exchange exchange(MailService::Smtp);
    if (!exchange.handle)
        return kSendFailed + QStringLiteral(": libcurl を初期化できません");
    // libcurl logs in only when the server offers AUTH; a server without AUTH gets none.
    configure(exchange, server, server.url(ehloName()), request.from, request.password, options_);
    const QByteArray sender = "<" + request.from.toUtf8() + ">";
    const QByteArray recipient = "<" + request.to.toUtf8() + ">";
    curl_easy_setopt(exchange.handle, CURLOPT_MAIL_FROM, sender.constData());
    curl_slist* recipients = curl_slist_append(nullptr, recipient.constData());
    curl_easy_setopt(exchange.handle, CURLOPT_MAIL_RCPT, recipients);
    Upload upload{&message, 0};
    curl_easy_setopt(exchange.handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(exchange.handle, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(exchange.handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(exchange.handle, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(message.size()));
    const CURLcode code = perform(exchange, QDeadlineTimer(options_.exchangeTimeoutSeconds * 1000));
    curl_slist_free_all(recipients);
    if (code != CURLE_OK)
        return failureText(kSendFailed, server, code, exchange, request.password);
    return {};
}

UidlListing CurlMailClient::listUidls(const PopLogin& login) {
    UidlListing listing;
    ServerFieldResult server;
    if (const QString problem = popInputProblem(login, server); !problem.isEmpty()) {
        listing.error = kListFailed + QStringLiteral(": ") + problem;
        return listing;
    }
    Exchange exchange(MailService::Pop3);
    const PopResult result =
        loginAndListUidls(exchange, server.server, login, options_,
                          QDeadlineTimer(options_.exchangeTimeoutSeconds * 1000));
    listing.bytesReceived = exchange.bytesReceived;
    if (!result.ok) {
        listing.error = result.error;
        return listing;
    }
    listing.ok = true;
    for (const UidlItem& item : result.items)
        listing.uidls.append(item.uidl);
    return listing;
}

MailboxListing CurlMailClient::RcvMail(const PopLogin& login, const QString& command,
                                       PauseMailbox& pause) {
    MailboxListing listing;
    if (command != QStringLiteral("LIST")) {
        listing.text = kListFailed + QStringLiteral(": 不明なコマンド「%1」です").arg(command);
        return listing;
    }
    ServerFieldResult server;
    if (const QString problem = popInputProblem(login, server); !problem.isEmpty()) {
        listing.text = kListFailed + QStringLiteral(": ") + problem;
        return listing;
    }

    const QDeadlineTimer deadline(options_.exchangeTimeoutSeconds * 1000);
    Exchange exchange(MailService::Pop3);
    const PopResult uidls = loginAndListUidls(exchange, server.server, login, options_, deadline);
    listing.bytesReceived = exchange.bytesReceived;
    listing.connections = exchange.connections;
    if (!uidls.ok) {
        listing.text = uidls.error;
        return listing;
    }

    QList<MailboxEntry> entries;
    for (const UidlItem& item : uidls.items) {
        if (pause.baseline.contains(item.uidl))
            continue;
        if (const auto known = pause.fetched.constFind(item.uidl); known != pause.fetched.cend()) {
            entries.append(*known);
            continue;
        }
        // Same handle, same URL: libcurl reuses the logged-in connection for TOP.
        const QByteArray top = "TOP " + QByteArray::number(item.number) + " 0";
        exchange.body.clear();
        curl_easy_setopt(exchange.handle, CURLOPT_CUSTOMREQUEST, top.constData());
        ++listing.headersFetched;
        const CURLcode code = perform(exchange, deadline);
        listing.bytesReceived = exchange.bytesReceived;
        listing.connections = exchange.connections;
        if (code != CURLE_OK) {
            // What was fetched so far stays in `pause`; the next poll goes on from there.
            listing.text = failureText(kListFailed, server.server, code, exchange, login.password);
            return listing;
        }
        MailboxEntry entry = parseHeaderBlock(exchange.body);
        entry.uidl = item.uidl;
        pause.fetched.insert(item.uidl, entry);
        entries.append(entry);
    }
    listing.isList = true;
    listing.entries = std::move(entries);
    return listing;
}

} // namespace vantrel
