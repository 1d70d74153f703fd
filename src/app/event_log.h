// The tool's event log: one line per event, with its time, in the user's state directory.
#pragma once

#include <QString>
#include <QStringList>

// What goes in: each press, printer command, request sent, poll result (counts only), release
// and error. What never goes in: the password and the contents of any mail; callers pass counts
// and reasons, and the log masks every registered secret as a second line of defence.
namespace vantrel::eventlog {

inline constexpr qint64 kDefaultRotateBytes = 1024 * 1024;

// $XDG_STATE_HOME/vantrel/vantrel.log, or ~/.local/state/vantrel/vantrel.log when the variable
// is unset or not an absolute path; on Windows %LOCALAPPDATA%\vantrel\vantrel.log.
QString defaultPath();

// Opens (creating it 0600 in a 0700 directory) the log at defaultPath(). When the file
// cannot be opened the tool goes on without it; the reason is returned (empty on success) and,
// with alsoStderr, lines still reach stderr. A line that would take the file past rotateAtBytes
// first moves it to vantrel.log.1, replacing the older one.
QString open(bool alsoStderr, qint64 rotateAtBytes = kDefaultRotateBytes);
QString openAt(const QString& path, bool alsoStderr, qint64 rotateAtBytes = kDefaultRotateBytes);
void close();

// When the last open() or openAt() failed: the Japanese notice for the message area (the tool
// works on without a record, and what to check), once per start. Empty after a successful open.
QString openFailureNotice();

// The open log's path; empty while none is open.
QString path();

// Texts that must never be written (the password as typed). Each occurrence in a later line is
// replaced by "********". Empty texts are ignored.
void setSecrets(const QStringList& secrets);

// Writes "<ISO 8601 local time with offset> <text>" as one line. Line breaks and other control
// characters in the text are written as visible escapes (\n, \r, \t, \xNN), so one call is one
// line. Safe to call from any thread, and a no-op when nothing is open and stderr is off.
void write(const QString& text);

} // namespace vantrel::eventlog
