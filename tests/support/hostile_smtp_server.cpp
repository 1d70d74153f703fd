// Starts hostile_smtp.py, waits for its "ready PORT" line, and collects its reports.
#include "hostile_smtp_server.h"

#include "test_env.h"

#include <QDeadlineTimer>

namespace vantrel {

// Blocks for up to 30 seconds until the script reports its port. A failure shows just as port()
// staying 0, so a test should check that first.
HostileSmtp::HostileSmtp(const QString& mode, const QStringList& extra) {
    process_.setProgram(TestEnv::python());
    const QStringList args{TestEnv::supportDir() + QStringLiteral("/hostile_smtp.py"),
                           QStringLiteral("--dir"),
                           dir_.path(),
                           QStringLiteral("--mode"),
                           mode,
                           QStringLiteral("--lifetime"),
                           QStringLiteral("120")};
    process_.setArguments(args + extra);
    process_.forwardStandardError();
    if (!process_.start())
        return;
    const QString first = process_.readLine(30000);
    // "ready 2525" gives port 2525; text that is not a number gives 0.
    if (first.startsWith(QStringLiteral("ready ")))
        port_ = first.mid(6).toInt();
}

HostileSmtp::~HostileSmtp() {
    process_.stopByClosingInput(5000); // the server stops at the end of its input
}

bool HostileSmtp::delivered(int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    // The search covers everything collected so far, so a word split between two reads is still
    // found. It also means that a delivery seen once keeps later calls true.
    while (!output_.contains("DELIVERED") && !deadline.hasExpired()) {
        process_.waitForReadyRead(100);
        output_ += process_.readAllStandardOutput();
    }
    return output_.contains("DELIVERED");
}

QStringList HostileSmtp::greetings() {
    // Gives a greeting still on its way up to 200 ms to arrive. Output that delivered() already
    // took is in output_ too, so the list covers the server's whole run.
    process_.waitForReadyRead(200);
    output_ += process_.readAllStandardOutput();
    QStringList names;
    for (const QByteArray& line : output_.split('\n'))
        if (line.startsWith("GREETED "))
            names << QString::fromUtf8(line.mid(8));
    return names;
}

} // namespace vantrel
