/*
 * Spawns a child with up to three pipes and gathers its output in memory. start() builds the
 * pipes, argument list and environment. From then on, reads go through readSome(), which moves
 * bytes from the pipes into out_ and err_, while reap() records the end of the child once. The
 * waiting methods call these two from the caller's thread, so output is collected while one of
 * them runs and not in between. A descriptor of -1 means closed or not piped, and pid_ stays -1
 * until a start succeeds.
 */
#include "child_process.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantrel {

namespace {

// poll() takes a negative timeout as no limit, so the result is kept at 0 or above.
int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (running()) {
        kill();
        waitForFinished(5000);
    }
    closeAll();
}

bool ChildProcess::start(const QString& program, const QStringList& args) {
    setProgram(program);
    setArguments(args);
    return start();
}

bool ChildProcess::start() {
    // A write to a child that has gone must fail, not end the test (QProcess does the same).
    std::signal(SIGPIPE, SIG_IGN);
    // The -1 entries let the failure path close just the ends that were opened. With stderr
    // forwarded, err stays at -1 and readSome() leaves that pipe out.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
    // own stdin would not see end of input after closeWriteChannel().
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        (!forwardStderr_ && ::pipe2(err, O_CLOEXEC) != 0)) {
        error_ = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }

    std::vector<std::string> argStrings{QFile::encodeName(program_).toStdString()};
    for (const QString& arg : args_)
        argStrings.push_back(arg.toLocal8Bit().toStdString());
    // The pointers are taken once argStrings is complete, since a later push_back could move the
    // strings and leave them dangling. envp below follows the same order.
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Inherited entries that env_ overrides are left out, so a name does not appear twice: with
    // LANG=de_DE inherited and LANG set to C, the child gets just LANG=C.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const QString name = QString::fromLocal8Bit(entry.substr(0, entry.find('=')));
        if (!env_.contains(name))
            envStrings.push_back(entry);
    }
    for (auto it = env_.begin(); it != env_.end(); ++it)
        envStrings.push_back((it.key() + u'=' + it.value()).toLocal8Bit().toStdString());
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so descriptors 0, 1 and 2 survive the exec while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!forwardStderr_)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int status =
        program_.contains(u'/')
            ? ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data())
            : ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent must drop its copies of the child's ends: while it held a write end, read() would
    // not report the end of the output.
    if (err[1] >= 0)
        ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    // posix_spawn returns the error number itself, so the message comes from status and not errno.
    // Resetting pid_ makes running() false and waitForFinished() return at once.
    if (status != 0) {
        pid_ = -1;
        error_ = program_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(status));
        closeAll();
        return false;
    }
    exited_ = false;
    exitCode_ = -1;
    return true;
}

bool ChildProcess::reap(bool wait) {
    // After a successful waitpid the system may give the PID to another process, so an ended child
    // is not waited for again.
    if (pid_ <= 0 || exited_)
        return exited_;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        exited_ = true;
        // A child that calls exit(3) gives 3; one ended by SIGKILL gives -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited_;
}

bool ChildProcess::running() {
    return pid_ > 0 && !reap(false);
}

// Loops over partial writes and interruptions. Once stdin_ is closed, non-empty input returns
// false, while empty input still returns true.
bool ChildProcess::write(const QByteArray& bytes) {
    qsizetype written = 0;
    while (stdin_ >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(stdin_, bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return written == bytes.size();
}

void ChildProcess::closeWriteChannel() {
    closeFd(stdin_);
}

bool ChildProcess::readSome(int timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {stdout_, stderr_})
        if (fd >= 0)
            fds[count++] = pollfd{fd, POLLIN, 0};
    if (count == 0)
        return false;
    if (::poll(fds, count, timeoutMs) <= 0)
        return false;
    bool got = false;
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up without data also sets revents; the read then returns 0 and the pipe is closed
        // below.
        if (fds[i].revents == 0)
            continue;
        const bool isStdout = fds[i].fd == stdout_;
        char buffer[65536];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        int& fd = isStdout ? stdout_ : stderr_;
        if (n > 0) {
            (isStdout ? out_ : err_).append(buffer, n);
            // The result means progress, and the end of a pipe counts too. Loops on readSome(0)
            // therefore go on to the other pipe and stop when nothing is ready or both are closed.
            got = true;
        } else if (n == 0 || errno != EINTR) {
            closeFd(fd); // the child's end is closed: nothing more comes
            got = true;
        }
    }
    return got;
}

bool ChildProcess::waitForReadyRead(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    const qsizetype before = out_.size() + err_.size();
    while (out_.size() + err_.size() == before && (stdout_ >= 0 || stderr_ >= 0)) {
        readSome(remainingMs(deadline));
        if (deadline.hasExpired())
            break;
    }
    return out_.size() + err_.size() > before;
}

QByteArray ChildProcess::readAllStandardOutput() {
    while (readSome(0)) {
    }
    QByteArray taken;
    taken.swap(out_);
    return taken;
}

QString ChildProcess::readLine(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype newline = out_.indexOf('\n');
    // Text on stderr can wake readSome() without adding a line, hence the loop. Bytes after the
    // newline stay in out_ for the next call.
    while (newline < 0 && stdout_ >= 0 && !deadline.hasExpired()) {
        readSome(remainingMs(deadline));
        newline = out_.indexOf('\n');
    }
    if (newline < 0)
        return {};
    const QString line = QString::fromUtf8(out_.left(newline)).trimmed();
    out_.remove(0, newline + 1);
    return line;
}

void ChildProcess::stopByClosingInput(int graceMs) {
    closeWriteChannel();
    if (!waitForFinished(graceMs)) {
        kill();
        waitForFinished(5000);
    }
}

QByteArray ChildProcess::readAllStandardError() {
    while (readSome(0)) {
    }
    QByteArray taken;
    taken.swap(err_);
    return taken;
}

bool ChildProcess::waitForFinished(int timeoutMs) {
    if (pid_ <= 0)
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    while (!reap(false)) {
        if (deadline.hasExpired())
            return false;
        // Reading keeps a child that writes much from blocking on a full pipe.
        if (!readSome(qMin(20, remainingMs(deadline))))
            ::usleep(5000);
    }
    // What it wrote before it ended.
    while (readSome(0)) {
    }
    return true;
}

void ChildProcess::terminate() {
    if (running())
        ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    // running() reaps first, so a PID that was already collected gets no signal. A child that ends
    // just after the check keeps its PID until it is reaped.
    if (running())
        ::kill(pid_, SIGKILL);
}

void ChildProcess::closeAll() {
    closeFd(stdin_);
    closeFd(stdout_);
    closeFd(stderr_);
}

} // namespace vantrel
