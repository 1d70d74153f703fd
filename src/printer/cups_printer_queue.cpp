// PrinterQueue on libcups: the default destination, IPP Pause-Printer and Resume-Printer.
#include "cups_printer_queue.h"

#include <cerrno>
#include <cstring>
#include <cups/cups.h>
#include <iterator>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kProbeTimeoutMs = 2000;
// ASCII, so that it reads the same in printers.conf, lpstat and any locale.
constexpr char kPauseMarker[] = "Paused by Vantrel (waiting for the reply from the phone)";

// When the server asks for a password libcups calls this; answering nullptr makes it give up
// instead of prompting on whatever terminal the program was started from.
const char* refusePassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

// libcups keeps the password callback, the server name and its default connection per
// thread, and the window calls us from worker threads: set everything up on every call.
void prepareThread() {
    cupsSetPasswordCB2(refusePassword, nullptr);
    // Forget a server name cached by an earlier call, so CUPS_SERVER and client.conf are
    // read as they are now.
    cupsSetServer(nullptr);
}

// libcups's text for the last error, without its closing period: it goes in the bracket that
// ends our sentence.
QString lastErrorDetail() {
    QString detail = QString::fromUtf8(cupsLastErrorString()).trimmed();
    while (detail.endsWith(QChar(u'。')) || detail.endsWith(QLatin1Char('.')))
        detail.chop(1);
    return detail;
}

// Why a connection to the server fails. libcups loses the errno of a failed connect (it
// reports "Bad file descriptor"), so after a failure we try once more ourselves.
int probeConnect(const char* server, int port) {
    int fd = -1;
    int err = 0;
    if (server[0] == '/') {
        sockaddr_un addr{};
        addr.sun_family = AF_LOCAL;
        if (std::strlen(server) >= sizeof addr.sun_path)
            return ENAMETOOLONG;
        std::strcpy(addr.sun_path, server);
        fd = ::socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        err = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
        ::close(fd);
        return err;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(server, std::to_string(port).c_str(), &hints, &list) != 0 || !list)
        return EHOSTUNREACH;
    fd = ::socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
    } else if (::connect(fd, list->ai_addr, list->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            socklen_t len = sizeof err;
            if (::poll(&pfd, 1, kProbeTimeoutMs) <= 0)
                err = ETIMEDOUT;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::freeaddrinfo(list);
    return err;
}

// One connection per call, closed on every path.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (http_)
            httpClose(http_);
    }

    // On failure returns false and says why in `detail`.
    bool open(double timeoutSeconds, QString* detail) {
        const char* server = cupsServer();
        const int port = ippPort();
        http_ = httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             kConnectTimeoutMs, nullptr);
        if (!http_) {
            QString where = QString::fromLocal8Bit(server);
            if (server[0] != '/')
                where += QLatin1Char(':') + QString::number(port);
            const int err = probeConnect(server, port);
            *detail = where + QStringLiteral(": ") +
                      (err ? QString::fromLocal8Bit(std::strerror(err)) : lastErrorDetail());
            return false;
        }
        timeoutSeconds_ = timeoutSeconds;
        httpSetTimeout(http_, timeoutSeconds, &Connection::giveUp, this);
        return true;
    }

    http_t* get() const { return http_; }
    // The server took the connection but did not answer in time (a hung or stopped cupsd).
    bool timedOut() const { return timedOut_; }
    double timeoutSeconds() const { return timeoutSeconds_; }

private:
    static int giveUp(http_t*, void* self) {
        static_cast<Connection*>(self)->timedOut_ = true;
        return 0; // stop waiting
    }

    http_t* http_ = nullptr;
    bool timedOut_ = false;
    double timeoutSeconds_ = 0;
};

// The library's and the system's own words close the text in a bracket, after what to do.
QString withDetail(const QString& text, const QString& detail) {
    return detail.isEmpty() ? text : text + QStringLiteral(" [%1]").arg(detail);
}

QString unreachableReason(const QString& detail) {
    return withDetail(QStringLiteral("印刷システム (CUPS) に接続できません。CUPS が動いているか "
                                     "(systemctl status cups) 確かめてください。"),
                      detail);
}

// Without this a hung server's silence would read as "no default printer".
QString noAnswerReason(const Connection& connection) {
    return QStringLiteral("印刷システム (CUPS) が %1 秒待っても応答しませんでした。CUPS が止まって"
                          "いないか (systemctl status cups) 確かめて、もう一度押してください。")
        .arg(static_cast<int>(connection.timeoutSeconds()));
}

QString verb(PrinterCommand command) {
    return command == PrinterCommand::Pause ? QStringLiteral("一時停止") : QStringLiteral("再開");
}

QString failureReason(const QString& printerName, PrinterCommand command, ipp_status_t status,
                      const QString& detail) {
    switch (status) {
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        return withDetail(
            QStringLiteral("プリンタ「%1」を%2する権限がありません。プリンタを管理できるグループ "
                           "(Debian では lpadmin) にユーザーを追加し、ログインし直してください "
                           "(sudo usermod -aG lpadmin %3)。")
                .arg(printerName, verb(command), QString::fromUtf8(cupsUser())),
            detail);
    case IPP_STATUS_ERROR_NOT_FOUND:
        return withDetail(QStringLiteral("プリンタ「%1」が見つかりません。プリンタの設定で既定の"
                                         "プリンタを確かめてください。")
                              .arg(printerName),
                          detail);
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return unreachableReason(detail);
    default:
        return withDetail(QStringLiteral("プリンタ「%1」を%2できませんでした。プリンタの状態を"
                                         "確かめて、もう一度押してください。")
                              .arg(printerName, verb(command)),
                          detail);
    }
}

// The queue's IPP address; false when the name cannot be written into one.
bool printerUri(const QString& printerName, char (&uri)[HTTP_MAX_URI]) {
    const QByteArray name = printerName.toUtf8();
    return httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                            "/printers/%s", name.constData()) >= HTTP_URI_STATUS_OK;
}

// A request about one queue, on behalf of the user the tool runs as.
ipp_t* printerRequest(ipp_op_t operation, const char* uri) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

} // namespace

const char* CupsPrinterQueue::pauseMarker() {
    return kPauseMarker;
}

DefaultPrinter CupsPrinterQueue::defaultPrinter() {
    prepareThread();
    DefaultPrinter result;
    // Connecting first tells "no server" from "no default": cupsGetNamedDest reports both
    // as not-found.
    Connection connection;
    QString detail;
    if (!connection.open(requestTimeoutSeconds_, &detail)) {
        result.reason = unreachableReason(detail);
        return result;
    }
    cups_dest_t* dest = cupsGetNamedDest(connection.get(), nullptr, nullptr);
    if (!dest) {
        const ipp_status_t status = cupsLastError();
        if (connection.timedOut())
            result.reason = noAnswerReason(connection);
        else if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            result.reason = unreachableReason(lastErrorDetail());
        else if (status == IPP_STATUS_ERROR_NOT_FOUND || status <= IPP_STATUS_OK_EVENTS_COMPLETE)
            result.reason = QStringLiteral("既定のプリンタが設定されていません。プリンタの設定で既"
                                           "定のプリンタを選んでください。");
        else
            result.reason = withDetail(QStringLiteral("既定のプリンタを調べられませんでした。"
                                                      "プリンタの設定を確かめてください。"),
                                       lastErrorDetail());
        return result;
    }
    result.name = QString::fromUtf8(dest->name);
    cupsFreeDests(1, dest);
    return result;
}

PrinterResult CupsPrinterQueue::control(const QString& printerName, PrinterCommand command) {
    prepareThread();
    PrinterResult result;
    result.printerName = printerName;
    if (printerName.isEmpty()) {
        result.reason = QStringLiteral(
            "プリンタ名が指定されていません。プリンタの設定で既定のプリンタを選んでください。");
        return result;
    }

    char uri[HTTP_MAX_URI];
    if (!printerUri(printerName, uri)) {
        result.reason =
            QStringLiteral(
                "プリンタ名「%1」は使えません。プリンタの設定で別のプリンタを既定にしてください。")
                .arg(printerName);
        return result;
    }

    Connection connection;
    QString detail;
    if (!connection.open(requestTimeoutSeconds_, &detail)) {
        result.reason = unreachableReason(detail);
        return result;
    }

    ipp_t* request = printerRequest(
        command == PrinterCommand::Pause ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER, uri);
    // As cupsdisable -r does: the stop carries our words, which tell it from anyone else's.
    if (command == PrinterCommand::Pause)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "printer-state-message", nullptr,
                     kPauseMarker);
    // cupsDoRequest frees the request; the answer only matters through cupsLastError().
    ippDelete(cupsDoRequest(connection.get(), request, "/admin/"));

    const ipp_status_t status = cupsLastError();
    if (connection.timedOut()) {
        result.reason = noAnswerReason(connection);
        return result;
    }
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        result.ok = true;
        return result;
    }
    result.reason = failureReason(printerName, command, status, lastErrorDetail());
    return result;
}

QueueState CupsPrinterQueue::queueState(const QString& printerName) {
    prepareThread();
    QueueState state;
    state.releaseHint = QStringLiteral("端末で再開するには: cupsenable %1").arg(printerName);
    char uri[HTTP_MAX_URI];
    if (printerName.isEmpty() || !printerUri(printerName, uri)) {
        state.condition = QueueCondition::Missing;
        return state;
    }
    Connection connection;
    QString detail;
    if (!connection.open(requestTimeoutSeconds_, &detail)) {
        state.reason = unreachableReason(detail);
        return state;
    }
    static const char* const wanted[] = {"printer-state", "printer-state-message",
                                         "printer-state-change-time"};
    ipp_t* request = printerRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t* answer = cupsDoRequest(connection.get(), request, "/");
    const ipp_status_t status = cupsLastError();
    if (connection.timedOut()) {
        ippDelete(answer);
        state.reason = noAnswerReason(connection);
        return state;
    }
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(answer);
        state.condition = QueueCondition::Missing;
        return state;
    }
    ipp_attribute_t* stateAttr =
        answer ? ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM) : nullptr;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || !stateAttr) {
        ippDelete(answer);
        state.reason = status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
                           ? unreachableReason(lastErrorDetail())
                           : withDetail(QStringLiteral("プリンタ「%1」の状態を CUPS から読めませ"
                                                       "んでした。")
                                            .arg(printerName),
                                        lastErrorDetail());
        return state;
    }
    if (ippGetInteger(stateAttr, 0) != IPP_PSTATE_STOPPED) {
        ippDelete(answer);
        state.condition = QueueCondition::Running;
        return state;
    }
    ipp_attribute_t* message = ippFindAttribute(answer, "printer-state-message", IPP_TAG_TEXT);
    const char* words = message ? ippGetString(message, 0, nullptr) : nullptr;
    if (ipp_attribute_t* changed =
            ippFindAttribute(answer, "printer-state-change-time", IPP_TAG_INTEGER);
        changed && ippGetInteger(changed, 0) > 0)
        state.since = QDateTime::fromSecsSinceEpoch(ippGetInteger(changed, 0), Qt::UTC);
    // Only our exact words make the stop ours; "Paused" (cupsdisable) or any other is not.
    if (words && std::strcmp(words, kPauseMarker) == 0) {
        state.condition = QueueCondition::StoppedByUs;
    } else {
        state.condition = QueueCondition::StoppedByOther;
        state.reason = words ? QString::fromUtf8(words) : QString();
    }
    ippDelete(answer);
    return state;
}

} // namespace vantrel
