// The default printer and the pause/resume of a printer's queue, behind one small interface
// so the window can be tested with a fake and later built against another spooler.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace vantrel {

// The spooler's command numbers: the window keeps them as the text "1" or "2".
enum class PrinterCommand : std::int32_t { Pause = 1, Resume = 2 };

struct DefaultPrinter {
    QString name;   // empty when there is none or the spooler cannot be reached
    QString reason; // Japanese text saying why `name` is empty; empty otherwise
};

struct PrinterResult {
    bool ok = false;
    QString printerName; // the printer the command went to (empty when there was none)
    QString reason;      // Japanese text with the cause when !ok
    // A resume that found nothing of ours to resume (the queue is gone, or someone else holds
    // it now): the pause is over all the same, and `reason` says why.
    bool pauseOver = false;
    QString defaultNow; // after a resume: today's default printer when it is another queue
};

// What a queue is doing, and whose stop it is.
enum class QueueCondition {
    Unknown,        // could not be read: `reason` says why; nothing is decided on it
    Missing,        // no such queue
    Running,        // takes and prints jobs
    StoppedByUs,    // held by a pause of this tool (an earlier run's included)
    StoppedByOther, // held by someone else (an administrator, the driver, another program)
};

struct QueueState {
    QueueCondition condition = QueueCondition::Unknown;
    QString reason;      // Unknown: why; StoppedByOther: the queue's own words (may be empty)
    QDateTime since;     // when it stopped, when the spooler or our marker knows
    QString releaseHint; // how to release a stopped queue by hand on this platform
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
// state cannot be read or someone else holds it (then nothing is touched and `reason` says
// whose hold it is).
PrinterResult pauseDefaultPrinter(PrinterQueue& queue);

// A resume (the button or the phone's reply) goes to the queue the pause paused, whatever the
// default is by now. A queue gone, or held by someone else since, is not resumed: the result
// says so and marks the pause as over. A state that cannot be read leaves the pause standing.
PrinterResult resumePausedPrinter(PrinterQueue& queue, const QString& pausedPrinter);

// The message area's words for a stopped queue found at start (empty when it is not stopped):
// which queue, since when, whose stop, and how to release it.
QString stoppedAtStartNotice(const QString& printerName, const QueueState& state);

} // namespace vantrel
