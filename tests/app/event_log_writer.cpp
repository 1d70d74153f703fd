// One instance's event log for event_log_test's two-process rotation: opens the log, says so
// with one byte on stdout, waits for one byte on stdin, then writes its lines, PAUSE_US apart as
// a running tool's are, and ends.
#include "app/event_log.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LOG ROTATE_BYTES TAG LINES PAUSE_US\n", argv[0]);
        return 2;
    }
    namespace eventlog = vantrel::eventlog;
    const QString error = eventlog::openAt(QString::fromLocal8Bit(argv[1]), false,
                                           std::strtoll(argv[2], nullptr, 10));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    char go = 0;
    if (::write(STDOUT_FILENO, "r", 1) != 1 || ::read(STDIN_FILENO, &go, 1) != 1)
        return 1;
    const int lines = std::atoi(argv[4]);
    const auto pause = std::chrono::microseconds(std::atoi(argv[5]));
    const QString padding(40, u'n');
    for (int i = 0; i < lines; ++i) {
        eventlog::write(QStringLiteral("writer %1 line %2 %3").arg(argv[3]).arg(i).arg(padding));
        std::this_thread::sleep_for(pause);
    }
    eventlog::close();
    return 0;
}
