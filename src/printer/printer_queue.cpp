// The spooler-independent part of the printer interface: whose stop a queue is under, and what
// a pause and a resume may do about it.
#include "printer_queue.h"

namespace vantrel {

namespace {

// What the state read found, as the command's failure: the command was not sent.
Failure refusal(FailureStep step, const QString& printerName, const QueueState& state) {
    Failure failure;
    failure.step = step;
    failure.place = printerName;
    switch (state.condition) {
    case QueueCondition::Unknown:
        failure.kind = state.failure.kind;
        failure.detail = state.failure.detail;
        failure.remedy = state.failure.remedy;
        failure.number = state.failure.number;
        break;
    case QueueCondition::Missing:
        failure.kind = FailureKind::PrinterMissing;
        failure.remedy = Remedy::ChooseDefaultPrinter;
        break;
    case QueueCondition::StoppedByOther:
        failure.kind = FailureKind::PrinterHeldByOther;
        failure.detail = state.detail;
        break;
    case QueueCondition::Running:
    case QueueCondition::StoppedByUs:
        break;
    }
    return failure;
}

} // namespace

PrinterResult pauseDefaultPrinter(PrinterQueue& queue) {
    // Looked up at every press: the user may have chosen another default since the last one.
    const DefaultPrinter target = queue.defaultPrinter();
    PrinterResult result;
    if (target.name.isEmpty()) {
        result.failure = target.failure;
        if (!result.failure)
            result.failure = {FailureStep::FindDefaultPrinter,
                              FailureKind::NoDefaultPrinter,
                              {},
                              {},
                              Remedy::ChooseDefaultPrinter};
        return result;
    }
    result.printerName = target.name;
    const QueueState state = queue.queueState(target.name);
    switch (state.condition) {
    case QueueCondition::Unknown: // whose stop it is cannot be told: a reply must not release it
    case QueueCondition::Missing:
    case QueueCondition::StoppedByOther:
        result.failure = refusal(FailureStep::PausePrinter, target.name, state);
        result.state = state;
        return result;
    case QueueCondition::Running:
    case QueueCondition::StoppedByUs: // an earlier run's pause: this one takes it over
        break;
    }
    return queue.control(target.name, PrinterCommand::Pause);
}

PrinterResult resumePausedPrinter(PrinterQueue& queue, const QString& pausedPrinter) {
    PrinterResult result;
    result.printerName = pausedPrinter;
    const QueueState state = queue.queueState(pausedPrinter);
    switch (state.condition) {
    case QueueCondition::Unknown:
        // Nothing is decided on a state that cannot be read: the pause stands and is retried.
    case QueueCondition::Missing:
    case QueueCondition::StoppedByOther:
        result.failure = refusal(FailureStep::ResumePrinter, pausedPrinter, state);
        result.pauseOver = state.condition != QueueCondition::Unknown;
        result.state = state;
        return result;
    case QueueCondition::Running:
    case QueueCondition::StoppedByUs:
        break;
    }
    result = queue.control(pausedPrinter, PrinterCommand::Resume);
    if (result.ok()) {
        // Only to say which queue was resumed; a failed lookup changes nothing.
        const DefaultPrinter now = queue.defaultPrinter();
        if (!now.name.isEmpty() && now.name != pausedPrinter)
            result.defaultNow = now.name;
    }
    return result;
}

} // namespace vantrel
