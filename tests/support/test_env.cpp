// Runs testenv.py as a child with a stdin pipe and talks its one-line protocol.
#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#ifndef VANTREL_TEST_SUPPORT_DIR
#error "VANTREL_TEST_SUPPORT_DIR must be the absolute path of tests/support"
#endif

namespace vantrel {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 20000;

} // namespace

TestEnv::TestEnv() = default;

TestEnv::~TestEnv() {
    stop();
}

QString TestEnv::supportDir() {
    return QStringLiteral(VANTREL_TEST_SUPPORT_DIR);
}

// The python3 first on PATH may be another build without aiosmtpd.
QString TestEnv::python() {
    return QStringLiteral("/usr/bin/python3");
}

// Changes the environment of the whole test process, so children started afterwards inherit it as
// well.
void TestEnv::trustOnly(const QString& caFile) {
    qputenv("SSL_CERT_FILE", QFile::encodeName(caFile));
    qunsetenv("SSL_CERT_DIR");
}

bool TestEnv::courierUnpacked() {
    return QFile::exists(QStringLiteral("/opt/vantrel/courier-root/usr/lib/courier/courier/"
                                        "courierpop3d")) ||
           qEnvironmentVariableIsSet("VANTREL_COURIER_ROOT");
}

bool TestEnv::start(const QStringList& args, QString* error) {
    // The reason is passed in as a finished string, because stop() destroys the objects it was
    // read from. A failed start thus leaves the same empty state as a stopped environment.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    // A second start replaces the first environment instead of running beside it.
    stop();
    tmp_ =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantrel-env-XXXXXX"));
    if (!tmp_->isValid())
        return fail(QStringLiteral("cannot create a temporary directory: ") + tmp_->errorString());
    if (qEnvironmentVariableIsSet("VANTREL_KEEP_TESTENV"))
        tmp_->setAutoRemove(false);
    dir_ = tmp_->path();

    proc_ = std::make_unique<ChildProcess>();
    proc_->setProgram(python());
    proc_->setArguments(
        QStringList{supportDir() + QStringLiteral("/testenv.py"), QStringLiteral("--dir"), dir_} +
        args);
    // The harness's diagnostics go straight to the test's stderr; stdout carries the protocol.
    proc_->forwardStandardError();
    if (!proc_->start())
        return fail(QStringLiteral("cannot run testenv.py: ") + proc_->errorString());

    const QString line = readLine(kStartTimeoutMs);
    // The line must be exactly "ready"; other text is passed on as the harness's own reason. Null
    // means the time ran out or its output ended.
    if (line != QStringLiteral("ready")) {
        return fail(line.isNull() ? QStringLiteral("testenv.py did not get ready")
                                  : QStringLiteral("testenv.py: ") + line);
    }
    QFile file(envFile());
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + envFile());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A document that failed to parse is not an object either, so this one test covers both cases.
    if (!doc.isObject())
        return fail(QStringLiteral("bad env.json: ") + parseError.errorString());
    env_ = doc.object();
    return true;
}

// Goes from a polite request to force: quit and end of input, then SIGTERM, then SIGKILL. The
// waits add up to 30 seconds at worst (20 + 5 + 5). Calling it with nothing started is harmless,
// which start() and the destructor rely on.
void TestEnv::stop() {
    if (proc_) {
        if (proc_->running()) {
            proc_->write("quit\n");
            proc_->closeWriteChannel();
            if (!proc_->waitForFinished(kStopTimeoutMs)) {
                proc_->terminate(); // SIGTERM to its PID: it still stops its servers
                if (!proc_->waitForFinished(5000)) {
                    proc_->kill();
                    proc_->waitForFinished(5000);
                }
            }
        }
        // The child goes before the temporary directory, so its files are not removed while it
        // still uses them.
        proc_.reset();
    }
    env_ = {};
    tmp_.reset();
    dir_.clear();
}

bool TestEnv::running() const {
    return proc_ && proc_->running();
}

QString TestEnv::readLine(int timeoutMs) {
    return proc_ ? proc_->readLine(timeoutMs) : QString();
}

QString TestEnv::command(const QString& line, int timeoutMs) {
    if (!running())
        return QStringLiteral("error the test environment is not running");
    // One line out and one line back: a newline inside the command would make it two commands and
    // put the answers out of step.
    proc_->write(line.toUtf8() + '\n');
    const QString answer = readLine(timeoutMs);
    return answer.isNull() ? QStringLiteral("error no answer to: ") + line : answer;
}

QString TestEnv::envFile() const {
    return dir_ + QStringLiteral("/env.json");
}

QString TestEnv::string(const char* key) const {
    // A key that is absent gives an empty string here and 0 in integer(), so asking for a server
    // that was not started is not an error.
    return env_.value(QLatin1String(key)).toString();
}

int TestEnv::integer(const char* key) const {
    return env_.value(QLatin1String(key)).toInt();
}

QString TestEnv::printerOutput(const QString& name) const {
    const QString outDir = string("printer_output_dir");
    return outDir.isEmpty() ? QString() : outDir + QLatin1Char('/') + name + QStringLiteral(".out");
}

QMap<QString, QString> TestEnv::users() const {
    QMap<QString, QString> result;
    const QJsonObject users = env_.value(QLatin1String("users")).toObject();
    for (auto it = users.begin(); it != users.end(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

QString TestEnv::maildir(const QString& address) const {
    return env_.value(QLatin1String("maildirs")).toObject().value(address).toString();
}

void TestEnv::setClientEnvironment() const {
    // A value the harness did not report leaves the existing variable as it was.
    if (!cupsSocket().isEmpty())
        qputenv("CUPS_SERVER", QFile::encodeName(cupsSocket()));
    if (!caFile().isEmpty())
        qputenv("SSL_CERT_FILE", QFile::encodeName(caFile()));
}

ProcessResult TestEnv::run(const QString& program, const QStringList& args, int timeoutMs) const {
    ProcessResult result;
    ChildProcess p;
    // The callers match English phrases in the output of lp and lpstat, which a translated message
    // would break.
    p.setEnvironmentVariable(QStringLiteral("LANG"), QStringLiteral("C"));
    p.setEnvironmentVariable(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    if (!cupsSocket().isEmpty())
        p.setEnvironmentVariable(QStringLiteral("CUPS_SERVER"), cupsSocket());
    if (!p.start(program, args)) {
        result.err = p.errorString();
        return result;
    }
    // A program that reads its stdin sees the end of input at once instead of waiting until the
    // timeout.
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    result.out = QString::fromUtf8(p.readAllStandardOutput());
    result.err = QString::fromUtf8(p.readAllStandardError());
    // After a timeout exitCode keeps its -1, so ok() is false, yet the output gathered so far is
    // still returned. With the default limit lpstat's err would end in "lpstat: timed out after
    // 30000 ms".
    if (!finished)
        result.err += program + QStringLiteral(": timed out after %1 ms").arg(timeoutMs);
    else
        result.exitCode = p.exitCode();
    return result;
}

PrinterStatus TestEnv::printerStatus(const QString& name) const {
    PrinterStatus status;
    const ProcessResult r = run(QStringLiteral("lpstat"),
                                {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-p"), name});
    status.text = (r.out + r.err).trimmed();
    const QString firstLine = r.out.section(QLatin1Char('\n'), 0, 0);
    // The space after the name matters: without it, asking for "lab" would also accept a line
    // about "lab2".
    status.exists =
        r.ok() && firstLine.startsWith(QStringLiteral("printer ") + name + QLatin1Char(' '));
    // "printer NAME disabled since ..." for a paused (stopped) queue, "is idle." otherwise.
    status.paused = status.exists && firstLine.contains(QStringLiteral(" disabled since "));
    return status;
}

QString TestEnv::defaultPrinterName() const {
    const ProcessResult r =
        run(QStringLiteral("lpstat"), {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-d")});
    const QString prefix = QStringLiteral("system default destination: ");
    const QString out = r.out.trimmed();
    return out.startsWith(prefix) ? out.mid(prefix.size()).trimmed() : QString();
}

// An empty name leaves -o without a value, which makes lpstat list the jobs of all queues.
QStringList TestEnv::pendingJobs(const QString& name) const {
    QStringList args{QStringLiteral("-h"), cupsSocket(), QStringLiteral("-o")};
    if (!name.isEmpty())
        args << name;
    const ProcessResult r = run(QStringLiteral("lpstat"), args);
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestEnv::submitText(const QString& printerName, const QByteArray& text,
                            QString* error) const {
    // Shared by all TestEnv objects in the process, so successive jobs get job-1.txt, job-2.txt
    // and so on, and one does not overwrite another's text.
    static int counter = 0;
    const QString path = dir_ + QStringLiteral("/job-%1.txt").arg(++counter);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        if (error)
            *error = QStringLiteral("cannot write ") + path;
        return {};
    }
    // Closing flushes QFile's buffer; lp could otherwise read a file that is still short.
    file.close();
    const ProcessResult r = run(QStringLiteral("lp"), {QStringLiteral("-h"), cupsSocket(),
                                                       QStringLiteral("-d"), printerName, path});
    // "request id is NAME-7 (1 file(s))"
    const QString prefix = QStringLiteral("request id is ");
    const QString out = r.out.trimmed();
    if (!r.ok() || !out.startsWith(prefix)) {
        if (error)
            *error = QStringLiteral("lp failed: ") + (r.out + r.err).trimmed();
        return {};
    }
    // From "request id is NAME-7 (1 file(s))", mid() leaves "NAME-7 (1 file(s))" and the first
    // section is "NAME-7".
    return out.mid(prefix.size()).section(QLatin1Char(' '), 0, 0);
}

QByteArray TestEnv::readOutput(const QString& name) const {
    QFile file(printerOutput(name));
    // A file that cannot be opened counts as empty, so waitForOutput() can poll before the printer
    // has written anything.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TestEnv::waitForOutput(const QString& name, const QByteArray& needle, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The output is checked before the deadline, so even a timeout of 0 gets one look, and
        // text that arrives during the last sleep is still found.
        if (readOutput(name).contains(needle))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

// The caller's arguments follow --env, and the python() interpreter runs the script under the same
// locale and timeout rules as other helpers.
ProcessResult TestEnv::phone(const QStringList& args, int timeoutMs) const {
    return run(python(),
               QStringList{supportDir() + QStringLiteral("/phone.py"), QStringLiteral("--env"),
                           envFile()} +
                   args,
               timeoutMs);
}

} // namespace vantrel
