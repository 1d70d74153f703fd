// One libcurl exchange with a mail server: handle set-up, time limits and failure texts.
#include "curl_exchange.h"

#include "tcp_connect.h"

#include <cctype>
#include <mutex>

namespace vantrel {

const QString kAccountLabel = QStringLiteral("アカウント (PC のメールアドレス)");
const QString kMobileLabel = QStringLiteral("携帯のメールアドレス");
const QString kSendFailed = QStringLiteral("メールを送信できませんでした");
const QString kListFailed = QStringLiteral("メールボックスを確認できませんでした");

namespace {

// A UIDL listing of 100,000 messages is about 2.5 MB; anything far beyond is not a mailbox.
constexpr qsizetype kMaxResponseBytes = 64 * 1024 * 1024;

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
    // Kept whole (libcurl bounds a line): the password is scrubbed from it before it is cut.
    if (refusal)
        exchange->lastRefusal = line.left(kMaxKeptReplyLine);
    if (exchange->service == MailService::Smtp && exchange->lastCommand == "STARTTLS" &&
        line.startsWith("220"))
        exchange->startTlsAccepted = true; // libcurl fails the transfer if the handshake does
    // "250-AUTH PLAIN LOGIN": the last EHLO's list counts (after STARTTLS it may differ).
    if (exchange->service == MailService::Smtp && line.size() > 9 && line.startsWith("250") &&
        (line[3] == '-' || line[3] == ' ') && line.mid(4, 5).toUpper() == "AUTH ") {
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

QString passwordProblem(const QString& password) {
    for (QChar c : password) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return QStringLiteral("パスワードに改行または NUL "
                                  "文字が含まれています。パスワードを入力し直してください");
    }
    return {};
}

void traceSmtpCommands(Exchange& exchange) {
    curl_easy_setopt(exchange.handle, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(exchange.handle, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(exchange.handle, CURLOPT_VERBOSE, 1L); // feeds onDebug, prints nothing
}

namespace {

// What to check when the connection or its encryption fails: the usual mix-ups of ports and
// of the smtp:// / smtps:// forms.
QString smtpPortHint(const MailServer& server) {
    if (server.security == TransportSecurity::ImplicitTls)
        return QStringLiteral("サーバー名とポート番号を確認してください (「smtps://」は 465 番の"
                              "ように最初から暗号化するポート用です。587 番などの STARTTLS 用の"
                              "ポートなら「smtps://」を付けずに指定してください)");
    if (server.port == 465)
        return QStringLiteral("465 番ポートは最初から暗号化するポートです。「smtps://%1」の形で"
                              "指定してください")
            .arg(server.ipv6 ? QStringLiteral("[%1]").arg(server.host) : server.host);
    return QStringLiteral("サーバー名とポート番号を確認してください (送信用のポートは通常 587 "
                          "番 (STARTTLS) か 465 番 (「smtps://」) です)");
}

bool mentionsHelo(const QByteArray& refusal) {
    const QByteArray lower = refusal.toLower();
    return lower.contains("helo") || lower.contains("ehlo");
}

QString smtpReason(CURLcode code, const MailServer& server, const Exchange& exchange,
                   const QByteArray& detail) {
    const QByteArray& command = exchange.lastCommand;
    const QByteArray& refusal = exchange.lastRefusal;
    const QString greeting =
        QStringLiteral("サーバーがこのパソコンからの挨拶 (EHLO/HELO「%1」) を受け付けませんでした。"
                       "SMTP サーバー名とポート番号を確認し、正しければサーバーの管理者に"
                       "問い合わせてください")
            .arg(exchange.greetingName);
    // Postfix checks the greeting only when the recipient comes (smtpd_delay_reject), so a
    // refused name shows up as a refused RCPT: name it as what it is.
    if ((command == "EHLO" || command == "HELO" || command == "RCPT" || command == "MAIL") &&
        !refusal.isEmpty() && mentionsHelo(refusal))
        return greeting;
    if ((command == "MAIL" || command == "RCPT") && refusal.startsWith("530"))
        return QStringLiteral("サーバーはログインを求めていますが、この接続ではログイン (AUTH) を"
                              "受け付けていません。「smtp://」を外して STARTTLS で接続するか、"
                              "ポート番号を確認してください");
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("サーバー名「%1」が見つかりません。SMTP サーバー名を確認してください")
            .arg(server.host);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("サーバーに接続できません。") + smtpPortHint(server);
    case CURLE_OPERATION_TIMEDOUT:
        if (command.isEmpty())
            return QStringLiteral(
                       "サーバーが時間内に応答しませんでした (最初の挨拶がありません)。") +
                   smtpPortHint(server);
        if (command == "DATA")
            return QStringLiteral("メールを送った後、サーバーが時間内に応答しませんでした。"
                                  "届いたかどうかは分かりません。携帯で受信を確認してください");
        return QStringLiteral("サーバーが時間内に応答しませんでした。時間をおいてもう一度試して"
                              "ください");
    case CURLE_RECV_ERROR:
        if (detail.contains("Too large"))
            return QStringLiteral("サーバーの応答が長すぎます (メールの送信サーバーではないよう"
                                  "です)。") +
                   smtpPortHint(server);
        return QStringLiteral("通信が途中で切れました。時間をおいてもう一度試してください");
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        if (exchange.authTried.isEmpty())
            return QStringLiteral("サーバーが、このツールで使えるログイン方式 (PLAIN、LOGIN など) "
                                  "を提供していません。サーバーの設定を確認してください");
        return QStringLiteral("ログインが拒否されました。アカウント (PC のメールアドレス) と"
                              "パスワードを確認してください");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("サーバーの証明書を確認できません (信頼できない証明書か、"
                              "サーバー名が証明書と一致しません)。サーバー名を証明書の名前の"
                              "とおりに入力してください");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("暗号化 (TLS) 接続を確立できません。") + smtpPortHint(server);
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("サーバーが暗号化 (STARTTLS) に対応していません。最初から暗号化"
                              "するサーバーなら「smtps://」を付けて指定してください (暗号化なし"
                              "で送るのは「smtp://」を付けたときだけです)");
    case CURLE_REMOTE_ACCESS_DENIED:
        if (command == "EHLO" || command == "HELO")
            return greeting;
        return QStringLiteral("サーバーが接続を拒否しました");
    case CURLE_SEND_ERROR:
        if (detail.startsWith("MAIL failed"))
            return QStringLiteral("送信元のアドレスがサーバーに拒否されました。アカウント (PC の"
                                  "メールアドレス) を確認してください");
        if (detail.startsWith("RCPT failed"))
            return QStringLiteral("宛先のアドレスがサーバーに拒否されました。携帯のメールアドレスを"
                                  "確認してください");
        return QStringLiteral("通信が途中で切れました");
    case CURLE_WEIRD_SERVER_REPLY:
        if (command.isEmpty())
            return QStringLiteral("サーバーが最初の応答で接続を断りました。") +
                   smtpPortHint(server);
        // libcurl refuses bytes that came behind the 220 to STARTTLS (they could have been
        // injected on the way): encryption could not start.
        if (command == "STARTTLS")
            return QStringLiteral("暗号化 (TLS) 接続を確立できません。") + smtpPortHint(server);
        return QStringLiteral("サーバーがメールを受け付けませんでした");
    default:
        break;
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

} // namespace

QString composeFailure(const QString& action, const MailServer& server, const QString& reason,
                       const QByteArray& serverWords, const QString& technical,
                       const QString& password, const QString& user) {
    QString text = QStringLiteral("%1 (%2 サーバー %3): %4")
                       .arg(action,
                            server.service == MailService::Pop3 ? QStringLiteral("POP")
                                                                : QStringLiteral("SMTP"),
                            server.display(), reason);
    if (!serverWords.isEmpty())
        text +=
            QStringLiteral(" (サーバーの応答: %1)")
                .arg(scrubbed(QString::fromUtf8(serverWords), password, user, kServerWordsChars));
    if (!technical.isEmpty())
        text += QStringLiteral(" [%1]").arg(scrubbed(technical, password, user));
    return text;
}

QString failureText(const QString& action, const MailServer& server, CURLcode code,
                    const Exchange& exchange, const QString& password, const QString& user) {
    const QByteArray detail(exchange.errorBuffer.data());
    QString reason;
    // libcurl builds each command line in a buffer of at most 64 KiB and reports a longer one
    // as "out of memory"; the AUTH line carries the password in base64 (4 bytes for 3), with
    // the account beside it. Only its length is told, never the password.
    constexpr qsizetype kCommandLineBytes = 64 * 1024;
    constexpr qsizetype kRoomForTheAccount = 256;
    if (code == CURLE_OUT_OF_MEMORY &&
        (password.toUtf8().size() + kRoomForTheAccount) / 3 * 4 >= kCommandLineBytes)
        reason = QStringLiteral("パスワードが長すぎて、サーバーへのログインの命令に入りません"
                                " (%1 文字)。パスワードを確かめてください")
                     .arg(password.size());
    if (reason.isEmpty() && server.service == MailService::Smtp)
        reason = smtpReason(code, server, exchange, detail);
    if (reason.isEmpty())
        reason = reasonFor(code, server.service, detail);
    QString technical = QStringLiteral("curl: %1 (%2)")
                            .arg(QString::fromUtf8(curl_easy_strerror(code)))
                            .arg(static_cast<int>(code));
    if (!detail.isEmpty() && detail != curl_easy_strerror(code))
        // libcurl's buffer may have cut an echoed password: a tail that begins it goes too.
        technical += QStringLiteral(": ") +
                     scrubbed(QString::fromUtf8(detail), password, user, -1,
                              detail.size() >= static_cast<qsizetype>(CURL_ERROR_SIZE) - 1);
    return composeFailure(action, server, reason, exchange.lastRefusal, technical, password, user);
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
