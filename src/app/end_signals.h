// SIGTERM, SIGHUP and SIGINT (logout, `kill`, a closed terminal) as an ordinary end of the tool.
#pragma once

#include <QString>

class QObject;

namespace vantrel {

// From here on those signals end the event loop as the menu's 終了 does, and the event log says
// which one came. Returns a reason when that could not be set up (the signals then end the
// process as before). Call once, after the application object exists.
QString endOnTerminationSignals(QObject* parent);

} // namespace vantrel
