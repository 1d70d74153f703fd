// The tool's command line: read before any window system is touched.
#pragma once

#include <QString>

namespace vantrel {

struct CommandLine {
    bool exitNow = false; // --help, --version or a usage error: print `output` and end
    int exitCode = 0;
    QString output;       // for stdout when exitCode is 0, else for stderr
    bool menu = false;    // started from the desktop menu: work in menuDirectory()
    bool verbose = false; // the log also goes to stderr
    QString platform;     // Qt's own -platform and -display, passed on to QApplication
    QString display;
};

// argv as main() received it; creates and ends a QCoreApplication of its own, so call it before
// QApplication.
CommandLine parseCommandLine(int argc, char* argv[]);

// $XDG_CONFIG_HOME/vantrel (~/.config/vantrel by default), where kovel.ini lives when the tool is
// started from the menu: a directory the user owns, next to the password key.
QString menuDirectory();

// Creates menuDirectory() (0700) and makes it the current directory; returns the reason on
// failure, and the current directory is then left as it was.
QString enterMenuDirectory();

} // namespace vantrel
