// The message area's words about the printer and the help page: a printer command that did not
// go through, a queue found stopped at start, a help page that could not be opened.
#pragma once

#include "failure/failure.h"
#include "printer/printer_queue.h"

#include <QString>

namespace vantrel::texts {

// A printer command that failed: the failure in the usual layout, then what became of the pause
// (nothing paused and nothing mailed, still paused, or the pause over), and for someone else's
// hold since when, how to release it by hand and the queue's own words.
QString printerFailureText(const PrinterResult& result);

// How to release `printerName` by hand; empty for ReleaseHint::None.
QString releaseHintText(ReleaseHint hint, const QString& printerName);

// A stopped queue found at start (empty when it is not stopped): which queue, since when, whose
// stop, and how to release it.
QString stoppedAtStartNotice(const QString& printerName, const QueueState& state);

// The help page that could not be opened: why, then the page's file on a line of its own to
// open by hand, then the opener's own words.
QString helpFailureText(const Failure& failure);

} // namespace vantrel::texts
