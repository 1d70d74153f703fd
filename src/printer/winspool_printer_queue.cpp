// PrinterQueue on the Windows spooler: GetDefaultPrinterW, then OpenPrinterW with the right to
// administer the printer and SetPrinterW with PRINTER_CONTROL_PAUSE or PRINTER_CONTROL_RESUME.
#include "winspool_printer_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <vector>

namespace vantrel {

namespace winspool_failures {
namespace {

FailureStep stepOf(PrinterCommand command) {
    return command == PrinterCommand::Pause ? FailureStep::PausePrinter
                                            : FailureStep::ResumePrinter;
}

// The spooler service is stopped or cannot be reached.
bool spoolerUnreachable(DWORD code) {
    return code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED ||
           code == ERROR_SERVICE_NOT_ACTIVE;
}

Failure withCode(FailureStep step, FailureKind kind, const QString& printerName, Remedy remedy,
                 DWORD code) {
    Failure failure{step, kind, printerName, systemWords(code), remedy};
    failure.number = static_cast<int>(code);
    return failure;
}

Failure spoolerFailure(FailureStep step, const QString& printerName, DWORD code) {
    return withCode(step, FailureKind::SpoolerUnavailable, printerName, Remedy::StartSpooler, code);
}

} // namespace

QString systemWords(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString words;
    if (length > 0 && text)
        words = QString::fromWCharArray(text, static_cast<qsizetype>(length)).simplified();
    if (text)
        LocalFree(text);
    return words.isEmpty() ? QString::number(code)
                           : QStringLiteral("%1: %2").arg(QString::number(code), words);
}

Failure defaultPrinterFailed(DWORD code) {
    constexpr FailureStep step = FailureStep::FindDefaultPrinter;
    if (spoolerUnreachable(code))
        return spoolerFailure(step, {}, code);
    return withCode(step, FailureKind::SpoolerRefused, {}, Remedy::TryLater, code);
}

Failure openFailed(const QString& printerName, PrinterCommand command, DWORD code) {
    const FailureStep step = stepOf(command);
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return withCode(step, FailureKind::AccessDenied, printerName, Remedy::GrantManagePrinter,
                        code);
    case ERROR_INVALID_PRINTER_NAME:
        return withCode(step, FailureKind::PrinterMissing, printerName,
                        Remedy::ChooseDefaultPrinter, code);
    default:
        if (spoolerUnreachable(code))
            return spoolerFailure(step, printerName, code);
        return withCode(step, FailureKind::SpoolerRefused, printerName, Remedy::TryLater, code);
    }
}

Failure controlFailed(const QString& printerName, PrinterCommand command, DWORD code) {
    if (code == ERROR_ACCESS_DENIED || spoolerUnreachable(code))
        return openFailed(printerName, command, code);
    // Most often a driver that cannot pause: only someone who can change the driver helps.
    return withCode(stepOf(command), FailureKind::SpoolerRefused, printerName,
                    Remedy::AskAdministrator, code);
}

Failure stateFailed(const QString& printerName, DWORD code) {
    constexpr FailureStep step = FailureStep::ReadPrinterState;
    if (spoolerUnreachable(code))
        return spoolerFailure(step, printerName, code);
    return withCode(step, FailureKind::SpoolerRefused, printerName, Remedy::TryLater, code);
}

} // namespace winspool_failures

namespace {

// The marker: the paused queue's name on the first line, the pause's UTC time on the second.
struct Marker {
    QString printerName;
    QDateTime since;
};

Failure noDefault() {
    return {FailureStep::FindDefaultPrinter,
            FailureKind::NoDefaultPrinter,
            {},
            {},
            Remedy::ChooseDefaultPrinter};
}

Marker readMarker(const QString& path) {
    Marker marker;
    QFile file(path);
    if (file.size() > 4096 || !file.open(QIODevice::ReadOnly))
        return marker;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.size() >= 2) {
        marker.printerName = lines[0].trimmed();
        marker.since = QDateTime::fromString(lines[1].trimmed(), Qt::ISODate);
    }
    return marker;
}

// Empty when written, otherwise the path and the system's words.
QString writeMarker(const QString& path, const QString& printerName) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QDir::toNativeSeparators(folder);
    QSaveFile file(path);
    const QByteArray text =
        (printerName + QLatin1Char('\n') + QDateTime::currentDateTimeUtc().toString(Qt::ISODate) +
         QLatin1Char('\n'))
            .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return {};
}

} // namespace

WinspoolApi WinspoolApi::system() {
    return WinspoolApi{GetDefaultPrinterW, OpenPrinterW, SetPrinterW,
                       ClosePrinter,       GetLastError, GetPrinterW};
}

WinspoolPrinterQueue::WinspoolPrinterQueue()
    : api_(WinspoolApi::system()), markerPath_(defaultMarkerPath()) {
}

WinspoolPrinterQueue::WinspoolPrinterQueue(WinspoolApi api, QString markerPath)
    : api_(api), markerPath_(std::move(markerPath)) {
}

QString WinspoolPrinterQueue::defaultMarkerPath() {
    // %LOCALAPPDATA%: the machine's own, and its inherited ACL is the user's alone.
    QString base = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return QDir::cleanPath(base + QStringLiteral("/vantrel/paused-printer.txt"));
}

DefaultPrinter WinspoolPrinterQueue::defaultPrinter() {
    DefaultPrinter result;
    // The first call asks for the size; the default may change (and grow) before the second,
    // so a too-small buffer is asked again a few times.
    DWORD size = 0;
    std::vector<wchar_t> buffer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const BOOL ok = api_.getDefaultPrinter(buffer.empty() ? nullptr : buffer.data(), &size);
        if (ok && !buffer.empty()) {
            result.name = QString::fromWCharArray(buffer.data());
            if (result.name.isEmpty())
                result.failure = noDefault();
            return result;
        }
        // Without a buffer only a failure telling the size is expected; success means no name.
        const DWORD code = ok ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : api_.lastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            result.failure = noDefault();
            return result;
        }
        if (code != ERROR_INSUFFICIENT_BUFFER || size == 0) {
            result.failure = winspool_failures::defaultPrinterFailed(code);
            return result;
        }
        buffer.assign(static_cast<std::size_t>(size) + 1, L'\0');
    }
    result.failure = winspool_failures::defaultPrinterFailed(ERROR_INSUFFICIENT_BUFFER);
    return result;
}

PrinterResult WinspoolPrinterQueue::control(const QString& printerName, PrinterCommand command) {
    PrinterResult result;
    result.printerName = printerName;
    if (printerName.isEmpty()) {
        result.failure = noDefault();
        result.failure.step = command == PrinterCommand::Pause ? FailureStep::PausePrinter
                                                               : FailureStep::ResumePrinter;
        return result;
    }

    std::vector<wchar_t> name(static_cast<std::size_t>(printerName.size()) + 1, L'\0');
    printerName.toWCharArray(name.data());
    // The marker goes first: a pause that could not be told from someone else's would never
    // be released by the phone's reply.
    if (command == PrinterCommand::Pause) {
        if (const QString why = writeMarker(markerPath_, printerName); !why.isEmpty()) {
            result.failure = {FailureStep::PausePrinter, FailureKind::PauseNotRecorded, printerName,
                              why, Remedy::None};
            return result;
        }
    }
    // Pausing and resuming a queue needs the right to administer the printer, not only to use it.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    if (!api_.openPrinter(name.data(), &printer, &defaults)) {
        result.failure = winspool_failures::openFailed(printerName, command, api_.lastError());
        // Left behind, it would one day claim someone else's pause of this queue as ours.
        if (command == PrinterCommand::Pause)
            QFile::remove(markerPath_);
        return result;
    }
    const DWORD control =
        command == PrinterCommand::Pause ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME;
    const BOOL done = api_.setPrinter(printer, 0, nullptr, control);
    // Read before ClosePrinter, which may overwrite it.
    const DWORD code = done ? ERROR_SUCCESS : api_.lastError();
    api_.closePrinter(printer);
    if (!done) {
        result.failure = winspool_failures::controlFailed(printerName, command, code);
        if (command == PrinterCommand::Pause)
            QFile::remove(markerPath_);
        return result;
    }
    if (command == PrinterCommand::Resume)
        QFile::remove(markerPath_);
    return result;
}

QueueState WinspoolPrinterQueue::queueState(const QString& printerName) {
    QueueState state;
    state.releaseHint = ReleaseHint::PrintersAndScanners;
    if (printerName.isEmpty()) {
        state.condition = QueueCondition::Missing;
        return state;
    }
    std::vector<wchar_t> name(static_cast<std::size_t>(printerName.size()) + 1, L'\0');
    printerName.toWCharArray(name.data());
    // Reading the state needs only the right to use the printer.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!api_.openPrinter(name.data(), &printer, &defaults)) {
        const DWORD code = api_.lastError();
        if (code == ERROR_INVALID_PRINTER_NAME)
            state.condition = QueueCondition::Missing;
        else
            state.failure = winspool_failures::stateFailed(printerName, code);
        return state;
    }
    // Asked for its size first; the printer's details may grow in between, so a few tries.
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    DWORD code = ERROR_SUCCESS;
    bool read = false;
    for (int attempt = 0; attempt < 3 && !read; ++attempt) {
        if (api_.getPrinter(printer, 2, buffer.empty() ? nullptr : buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed) &&
            !buffer.empty()) {
            read = true;
            break;
        }
        code = api_.lastError();
        if (code != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(PRINTER_INFO_2W))
            break;
        buffer.assign(needed, 0);
    }
    DWORD status = 0;
    if (read)
        status = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->Status;
    api_.closePrinter(printer);
    if (!read) {
        state.failure = winspool_failures::stateFailed(
            printerName, code == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_INVALID_DATA) : code);
        return state;
    }
    if (!(status & PRINTER_STATUS_PAUSED)) {
        state.condition = QueueCondition::Running;
        return state;
    }
    // Printer names are compared as Windows does, without regard to case.
    const Marker marker = readMarker(markerPath_);
    if (!marker.printerName.isEmpty() &&
        marker.printerName.compare(printerName, Qt::CaseInsensitive) == 0) {
        state.condition = QueueCondition::StoppedByUs;
        state.since = marker.since;
    } else {
        state.condition = QueueCondition::StoppedByOther;
    }
    return state;
}

} // namespace vantrel
