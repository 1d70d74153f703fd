// The default printer and the pause/resume of a printer's queue, behind one small interface
// so the window can be tested with a fake and later built against another spooler.
#pragma once

#include "failure/failure.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace vantrel {

// The spooler's command numbers: the window keeps them as the text "1" or "2".
enum class PrinterCommand : std::int32_t { Pause = 1, Resume = 2 };

struct DefaultPrinter {
    QString name;    // empty when there is none or the spooler cannot be reached
    Failure failure; // why `name` is empty (step FindDefaultPrinter)
    bool ok() const { return !failure; }
};

// What a queue is doing, and whose stop it is.
enum class QueueCondition {
    Unknown,        // could not be read: `failure` says why; nothing is decided on it
    Missing,        // no such queue
    Running,        // takes and prints jobs
    StoppedByUs,    // held by a pause of this tool (an earlier run's included)
    StoppedByOther, // held by someone else (an administrator, the driver, another program)
};

// How a stopped queue is released by hand on this platform; the window words it.
enum class ReleaseHint {
    None,
    CupsEnable,          // the command `cupsenable <queue>`
    PrintersAndScanners, // Windows' settings page of that name, the queue's "pause" unticked
};

struct QueueState {
    QueueCondition condition = QueueCondition::Unknown;
    QString detail;  // StoppedByOther: the queue's own words (may be empty)
    QDateTime since; // when it stopped, when the spooler or our marker knows
    ReleaseHint releaseHint = ReleaseHint::None;
    Failure failure; // Unknown: why it could not be read (step ReadPrinterState)
};

struct PrinterResult {
    QString printerName; // the printer the command went to (empty when there was none)
    Failure failure;
    // A resume that found nothing of ours to resume (the queue is gone, or someone else holds
    // it now): the pause is over all the same, and `failure` says why.
    bool pauseOver = false;
    QString defaultNow; // after a resume: today's default printer when it is another queue
    // The queue's state that refused the command or ended the pause (whose hold, since when,
    // how to release it); Unknown when the command itself went to the spooler.
    QueueState state;

    bool ok() const { return !failure; }
};

class PrinterQueue {
public:
    virtual ~PrinterQueue() = default;
    // All must be safe to call from a worker thread; none prompts on a terminal.
    virtual DefaultPrinter defaultPrinter() = 0;
    // Pause marks the stop as this tool's, so that queueState can tell it from someone else's.
    virtual PrinterResult control(const QString& printerName, PrinterCommand command) = 0;
    virtual QueueState queueState(const QString& printerName) = 0;
};

// A press in the running state: the default printer of this moment is paused, unless its
// state cannot be read or someone else holds it (then nothing is touched and the failure,
// step PausePrinter, says why; `state` holds what was found).
PrinterResult pauseDefaultPrinter(PrinterQueue& queue);

// A resume (the button or the phone's reply) goes to the queue the pause paused, whatever the
// default is by now. A queue gone, or held by someone else since, is not resumed: the result
// says so and marks the pause as over. A state that cannot be read leaves the pause standing.
PrinterResult resumePausedPrinter(PrinterQueue& queue, const QString& pausedPrinter);

} // namespace vantrel
