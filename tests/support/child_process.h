// A helper program of the tests (the server harness, a misbehaving server, lp, lpstat) run as a
// child with pipes, through posix_spawn.
//
// Not QProcess: its child starts in the parent's memory (vfork semantics), and ThreadSanitizer's
// bookkeeping of the calling thread does not survive that, so that every lock the test's main
// thread takes afterwards is missed and the mail client's own correct locking is reported as a
// race. A spawned child leaves the parent's state alone.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace vantrel {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void setProgram(const QString& program) { program_ = program; }
    void setArguments(const QStringList& args) { args_ = args; }
    // Set in the child's environment on top of this process's own.
    void setEnvironmentVariable(const QString& name, const QString& value) {
        env_.insert(name, value);
    }
    // The child writes its stderr straight to ours instead of into a pipe.
    void forwardStandardError() { forwardStderr_ = true; }

    // Starts the program (searched on PATH when it has no "/"); false with errorString() set.
    bool start();
    bool start(const QString& program, const QStringList& args);
    QString errorString() const { return error_; }
    pid_t pid() const { return pid_; }
    bool running();

    bool write(const QByteArray& bytes);
    void closeWriteChannel();
    // Waits until more output arrives (or the child's output ends), at most timeoutMs.
    bool waitForReadyRead(int timeoutMs);
    QByteArray readAllStandardOutput();
    // The next line of standard output without its line end, trimmed; a null string when none
    // came within timeoutMs or the output ended. The servers' harnesses talk in lines.
    QString readLine(int timeoutMs);
    QByteArray readAllStandardError();

    // Waits for the child to end, reading its output meanwhile; false if it still runs.
    bool waitForFinished(int timeoutMs);
    void terminate();
    void kill();
    // For a server that stops at the end of its input: closes it, waits up to graceMs, then kills.
    void stopByClosingInput(int graceMs);
    // The exit code of a child that ended normally; -1 otherwise (still running, or a signal).
    int exitCode() const { return exitCode_; }

private:
    bool readSome(int timeoutMs); // one poll of the open output pipes
    bool reap(bool wait);
    void closeAll();

    QString program_;
    QStringList args_;
    QMap<QString, QString> env_;
    bool forwardStderr_ = false;
    QString error_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    QByteArray out_;
    QByteArray err_;
};

} // namespace vantrel
