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

// libcups's words for the last error, for the failure's detail.
QString lastErrorDetail() {
    return QString::fromUtf8(cupsLastErrorString()).trimmed();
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

// CUPS cannot be reached: `detail` names the server and the system's words.
Failure unreachable(FailureStep step, const QString& printerName, const QString& detail) {
    return {step, FailureKind::SpoolerUnavailable, printerName, detail, Remedy::StartCups};
}

// Without this a hung server's silence would read as "no default printer".
Failure noAnswer(FailureStep step, const QString& printerName, const Connection& connection) {
    Failure failure{step, FailureKind::TimedOut, printerName, {}, Remedy::StartCups};
    failure.number = static_cast<int>(connection.timeoutSeconds());
    return failure;
}

Failure statusFailure(FailureStep step, const QString& printerName, ipp_status_t status,
                      const QString& detail) {
    switch (status) {
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        return {step, FailureKind::AccessDenied, printerName, detail,
                Remedy::JoinPrinterAdminGroup};
    case IPP_STATUS_ERROR_NOT_FOUND:
        return {step, FailureKind::PrinterMissing, printerName, detail,
                Remedy::ChooseDefaultPrinter};
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return unreachable(step, printerName, detail);
    default:
        return {step, FailureKind::SpoolerRefused, printerName, detail, Remedy::TryLater};
    }
}

FailureStep stepOf(PrinterCommand command) {
    return command == PrinterCommand::Pause ? FailureStep::PausePrinter
                                            : FailureStep::ResumePrinter;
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
    constexpr FailureStep step = FailureStep::FindDefaultPrinter;
    DefaultPrinter result;
    // Connecting first tells "no server" from "no default": cupsGetNamedDest reports both
    // as not-found.
    Connection connection;
    QString detail;
    if (!connection.open(requestTimeoutSeconds_, &detail)) {
        result.failure = unreachable(step, {}, detail);
        return result;
    }
    cups_dest_t* dest = cupsGetNamedDest(connection.get(), nullptr, nullptr);
    if (!dest) {
        const ipp_status_t status = cupsLastError();
        if (connection.timedOut())
            result.failure = noAnswer(step, {}, connection);
        else if (status == IPP_STATUS_ERROR_NOT_FOUND || status <= IPP_STATUS_OK_EVENTS_COMPLETE)
            result.failure = {
                step, FailureKind::NoDefaultPrinter, {}, {}, Remedy::ChooseDefaultPrinter};
        else
            result.failure = statusFailure(step, {}, status, lastErrorDetail());
        return result;
    }
    result.name = QString::fromUtf8(dest->name);
    cupsFreeDests(1, dest);
    return result;
}

PrinterResult CupsPrinterQueue::control(const QString& printerName, PrinterCommand command) {
    prepareThread();
    const FailureStep step = stepOf(command);
    PrinterResult result;
    result.printerName = printerName;
    if (printerName.isEmpty()) {
        result.failure = {
            step, FailureKind::NoDefaultPrinter, {}, {}, Remedy::ChooseDefaultPrinter};
        return result;
    }

    char uri[HTTP_MAX_URI];
    if (!printerUri(printerName, uri)) {
        // No queue can be addressed by this name.
        result.failure = {
            step, FailureKind::PrinterMissing, printerName, {}, Remedy::ChooseDefaultPrinter};
        return result;
    }

    Connection connection;
    QString detail;
    if (!connection.open(requestTimeoutSeconds_, &detail)) {
        result.failure = unreachable(step, printerName, detail);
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
    if (connection.timedOut())
        result.failure = noAnswer(step, printerName, connection);
    else if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
        result.failure = statusFailure(step, printerName, status, lastErrorDetail());
    return result;
}

QueueState CupsPrinterQueue::queueState(const QString& printerName) {
    prepareThread();
    constexpr FailureStep step = FailureStep::ReadPrinterState;
    QueueState state;
    state.releaseHint = ReleaseHint::CupsEnable;
    char uri[HTTP_MAX_URI];
    if (printerName.isEmpty() || !printerUri(printerName, uri)) {
        state.condition = QueueCondition::Missing;
        return state;
    }
    Connection connection;
    QString detail;
    if (!connection.open(requestTimeoutSeconds_, &detail)) {
        state.failure = unreachable(step, printerName, detail);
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
        state.failure = noAnswer(step, printerName, connection);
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
        // An answer without the state is as unreadable as none.
        state.failure =
            status > IPP_STATUS_OK_EVENTS_COMPLETE
                ? statusFailure(step, printerName, status, lastErrorDetail())
                : Failure{step, FailureKind::BadReply, printerName, {}, Remedy::TryLater};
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
        state.detail = words ? QString::fromUtf8(words) : QString();
    }
    ippDelete(answer);
    return state;
}

} // namespace vantrel
