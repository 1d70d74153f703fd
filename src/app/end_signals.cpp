// Termination signals through a pipe the event loop watches: the handler only writes a byte,
// the rest runs on the window's thread.
#include "end_signals.h"

#include "event_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

namespace {

int wakeFd = -1;

void onSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // A full pipe already holds a wake-up; nothing more to do.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &byte, 1);
    errno = saved;
}

QString signalName(int number) {
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QString::number(number);
    }
}

} // namespace

QString endOnTerminationSignals(QObject* parent) {
    if (wakeFd >= 0)
        return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    wakeFd = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [readFd = fds[0]] {
        char byte = 0;
        QString name;
        while (::read(readFd, &byte, 1) == 1)
            name = signalName(static_cast<unsigned char>(byte));
        if (name.isEmpty())
            return;
        // A pause under way is left as it is: its queue stays paused, and the next start says so.
        eventlog::write(QStringLiteral("%1 を受けたので終了します").arg(name));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        if (::sigaction(number, &action, nullptr) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
    return {};
}

} // namespace vantrel
