// CupsPrinterQueue against a private cupsd: default lookup, pause/resume seen by lpstat and by
// the jobs, and the failures given when the command cannot be carried out.
#include "printer/cups_printer_queue.h"
#include "printer/printer_queue.h"
#include "support/test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {} // namespace

// Failures in test output as their fields, not their bytes.
void PrintTo(const Failure& f, std::ostream* os) {
    *os << "{step " << static_cast<int>(f.step) << ", kind " << static_cast<int>(f.kind)
        << ", place \"" << f.place.toStdString() << "\", detail \"" << f.detail.toStdString()
        << "\", remedy " << static_cast<int>(f.remedy) << ", number " << f.number << "}";
}

namespace {

// The two empty braces are place and detail: there is no queue to name and no CUPS message to
// quote.
const Failure kNoDefault{FailureStep::FindDefaultPrinter,
                         FailureKind::NoDefaultPrinter,
                         {},
                         {},
                         Remedy::ChooseDefaultPrinter};

// Gives each test its own cupsd and queue object. Tests call startCups themselves because some
// pass extra arguments. queue_ is built before startCups sets the environment, so these tests rely
// on the queue finding its server when it is called, not when it is constructed.
class CupsPrinterQueueTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE leaves a function with a bare return.
    void startCups(const QStringList& extra = {}) {
        QString error;
        ASSERT_TRUE(env_.start(QStringList{QStringLiteral("--cups")} + extra, &error))
            << error.toStdString();
        env_.setClientEnvironment();
        // libcups also takes a default from these and from lpoptions files: keep the
        // machine's own settings out of the tests.
        qunsetenv("PRINTER");
        qunsetenv("LPDEST");
        // libcups looks for the user's lpoptions below HOME and for the system-wide file below
        // CUPS_SERVERROOT, so both point into the private directory.
        qputenv("HOME", QFile::encodeName(env_.dir()));
        qputenv("CUPS_SERVERROOT", QFile::encodeName(env_.dir()));
    }

    // Checks the reply to a test server command by its leading "ok"; a different reply fails the
    // test but does not stop it.
    void ok(const QString& answer) {
        EXPECT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();
    }

    // Asks the test environment and not queue_, so the code under test does not vouch for itself.
    // A missing queue fails the test here, which keeps a false result from passing for a running
    // printer.
    bool paused(const QString& name) {
        const PrinterStatus status = env_.printerStatus(name);
        EXPECT_TRUE(status.exists) << status.text.toStdString();
        return status.paused;
    }

    // Declared before queue_, so it is destroyed after it.
    TestEnv env_;
    CupsPrinterQueue queue_;
};

TEST_F(CupsPrinterQueueTest, ReadsTheDefaultPrinter) {
    startCups();
    const DefaultPrinter found = queue_.defaultPrinter();
    // This is the default queue the private server offers unless it is started with --no-printer.
    EXPECT_EQ(found.name, QStringLiteral("vantrel-test"));
    EXPECT_TRUE(found.ok()) << ::testing::PrintToString(found.failure);
}

TEST_F(CupsPrinterQueueTest, PauseHoldsNewJobsAndResumePrintsThem) {
    startCups();
    const PrinterResult pausedResult = pauseDefaultPrinter(queue_);
    ASSERT_TRUE(pausedResult.ok()) << ::testing::PrintToString(pausedResult.failure);
    EXPECT_EQ(pausedResult.printerName, QStringLiteral("vantrel-test"));
    EXPECT_TRUE(paused(QStringLiteral("vantrel-test")));

    QString error;
    const QByteArray text = "Vantrel held job\n";
    const QString job = env_.submitText(QStringLiteral("vantrel-test"), text, &error);
    ASSERT_FALSE(job.isEmpty()) << error.toStdString();
    const QStringList pending = env_.pendingJobs(QStringLiteral("vantrel-test"));
    ASSERT_EQ(pending.size(), 1);
    // The space after the job id matters: without it an id ending in -1 would also match one
    // ending in -10.
    EXPECT_TRUE(pending.first().startsWith(job + QLatin1Char(' ')))
        << pending.first().toStdString();
    // Read once without waiting, so the pending list above is the stronger sign that the job is
    // held.
    EXPECT_FALSE(env_.readOutput(QStringLiteral("vantrel-test")).contains(text));

    const PrinterResult resumed = resumePausedPrinter(queue_, QStringLiteral("vantrel-test"));
    ASSERT_TRUE(resumed.ok()) << ::testing::PrintToString(resumed.failure);
    EXPECT_EQ(resumed.printerName, QStringLiteral("vantrel-test"));
    EXPECT_TRUE(resumed.defaultNow.isEmpty()) << resumed.defaultNow.toStdString();
    EXPECT_FALSE(paused(QStringLiteral("vantrel-test")));
    // Printing goes on after the resume has returned, so the output is waited for.
    EXPECT_TRUE(env_.waitForOutput(QStringLiteral("vantrel-test"), text))
        << "output: " << env_.readOutput(QStringLiteral("vantrel-test")).toStdString();
}

TEST_F(CupsPrinterQueueTest, ResumeGoesToThePausedQueueWhateverTheDefaultIsNow) {
    startCups();
    ASSERT_TRUE(pauseDefaultPrinter(queue_).ok());
    // Moves the default to a new queue while ours is still paused.
    ok(env_.command(QStringLiteral("add-printer second default")));
    // Stopped by someone else: a resume that went to the default would release it.
    ASSERT_TRUE(env_.run(QStringLiteral("cupsdisable"), {QStringLiteral("second")}).ok());

    const PrinterResult resumed = resumePausedPrinter(queue_, QStringLiteral("vantrel-test"));
    ASSERT_TRUE(resumed.ok()) << ::testing::PrintToString(resumed.failure);
    EXPECT_EQ(resumed.printerName, QStringLiteral("vantrel-test"));
    // defaultNow names the present default only when it is not the queue just resumed: "second"
    // here, empty in the test above.
    EXPECT_EQ(resumed.defaultNow, QStringLiteral("second"));
    EXPECT_FALSE(paused(QStringLiteral("vantrel-test")));
    EXPECT_TRUE(paused(QStringLiteral("second")));
}

// Whose stop a queue is under, as cupsd keeps it: only our pause's words make it ours.
TEST_F(CupsPrinterQueueTest, TellsOurPauseFromSomeoneElsesStop) {
    startCups();
    const QString name = QStringLiteral("vantrel-test");
    EXPECT_EQ(queue_.queueState(name).condition, QueueCondition::Running);
    EXPECT_EQ(queue_.queueState(QStringLiteral("no-such-printer")).condition,
              QueueCondition::Missing);

    // Two seconds of slack allow for a stop time kept in whole seconds: a pause at 12.7 could be
    // reported as 12, before an exact reading of the clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    ASSERT_TRUE(pauseDefaultPrinter(queue_).ok());
    QueueState state = queue_.queueState(name);
    EXPECT_EQ(state.condition, QueueCondition::StoppedByUs);
    EXPECT_GE(state.since, before);
    EXPECT_EQ(state.releaseHint, ReleaseHint::CupsEnable);
    EXPECT_FALSE(state.failure);

    // An administrator's stop over ours (with and without words) is not ours any more.
    const struct {
        // args go to cupsdisable unchanged, and reason is the text the queue must then report.
        // Without -r that text is "Paused", which still replaces our words, so the stop no longer
        // counts as ours.
        QStringList args;
        QString reason;
    } others[] = {{{QStringLiteral("-r"), QStringLiteral("maintenance: toner"), name},
                   QStringLiteral("maintenance: toner")},
                  {{name}, QStringLiteral("Paused")}};
    // The queue is not enabled between rounds, so the second stop lands on the first one and not
    // on our pause.
    for (const auto& other : others) {
        const ProcessResult r = env_.run(QStringLiteral("cupsdisable"), other.args);
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        state = queue_.queueState(name);
        EXPECT_EQ(state.condition, QueueCondition::StoppedByOther) << other.reason.toStdString();
        EXPECT_EQ(state.detail, other.reason);
    }
    ASSERT_TRUE(env_.run(QStringLiteral("cupsenable"), {name}).ok());
    EXPECT_EQ(queue_.queueState(name).condition, QueueCondition::Running);
}

TEST_F(CupsPrinterQueueTest, APressOnSomeoneElsesHoldIsRefusedWithItsReason) {
    startCups();
    const QString name = QStringLiteral("vantrel-test");
    ASSERT_TRUE(env_.run(QStringLiteral("cupsdisable"),
                         {QStringLiteral("-r"), QStringLiteral("maintenance: toner"), name})
                    .ok());
    // The press must look at the queue's state before stopping it: a second stop would overwrite
    // the administrator's reason.
    const PrinterResult result = pauseDefaultPrinter(queue_);
    EXPECT_EQ(result.failure, (Failure{FailureStep::PausePrinter, FailureKind::PrinterHeldByOther,
                                       name, QStringLiteral("maintenance: toner")}));
    // No pause of ours existed, so none has ended. The resume tests below expect true, where a
    // pause of ours was overtaken.
    EXPECT_FALSE(result.pauseOver);
    EXPECT_EQ(result.printerName, name);
    EXPECT_EQ(result.state.condition, QueueCondition::StoppedByOther);
    EXPECT_EQ(result.state.releaseHint, ReleaseHint::CupsEnable);
    EXPECT_TRUE(result.state.since.isValid());
    // The hold is left as it was: still the administrator's words.
    const QueueState state = queue_.queueState(name);
    EXPECT_EQ(state.condition, QueueCondition::StoppedByOther);
    EXPECT_EQ(state.detail, QStringLiteral("maintenance: toner"));
}

// What the resume finds: a hold put on after our pause stays, a queue gone ends the pause.
TEST_F(CupsPrinterQueueTest, AResumeNeverReleasesAHoldPutOnSinceOurPause) {
    startCups();
    const QString name = QStringLiteral("vantrel-test");
    ASSERT_TRUE(pauseDefaultPrinter(queue_).ok());
    ASSERT_TRUE(env_.run(QStringLiteral("cupsdisable"),
                         {QStringLiteral("-r"), QStringLiteral("maintenance: toner"), name})
                    .ok());
    const PrinterResult result = resumePausedPrinter(queue_, name);
    EXPECT_EQ(result.failure, (Failure{FailureStep::ResumePrinter, FailureKind::PrinterHeldByOther,
                                       name, QStringLiteral("maintenance: toner")}));
    // The refused resume still ends our pause: the other hold has replaced it, and trying again
    // later would have nothing of ours to release.
    EXPECT_TRUE(result.pauseOver);
    EXPECT_TRUE(paused(name));

    // Clears the hold so that the second half starts from a running queue; otherwise the next
    // pause would be refused as held by someone else.
    ASSERT_TRUE(env_.run(QStringLiteral("cupsenable"), {name}).ok());
    ASSERT_TRUE(pauseDefaultPrinter(queue_).ok());
    // The second queue becomes the default before ours is removed, so a resume that fell back to
    // the default would find a printer and fail the checks below.
    ok(env_.command(QStringLiteral("add-printer second default")));
    ok(env_.command(QStringLiteral("remove-printer vantrel-test")));
    const PrinterResult gone = resumePausedPrinter(queue_, name);
    EXPECT_EQ(gone.failure, (Failure{FailureStep::ResumePrinter,
                                     FailureKind::PrinterMissing,
                                     name,
                                     {},
                                     Remedy::ChooseDefaultPrinter}));
    EXPECT_TRUE(gone.pauseOver);
    // The state travels with the result, so a caller can tell a deleted queue from a held one
    // without asking again.
    EXPECT_EQ(gone.state.condition, QueueCondition::Missing);
    EXPECT_FALSE(paused(QStringLiteral("second")));
}

TEST_F(CupsPrinterQueueTest, WorksFromAWorkerThread) {
    startCups();
    PrinterResult result;
    // libcups keeps its server connection and password callback per thread, so the pause must work
    // in a thread that has set up neither. The join comes before result is read, which keeps the
    // two threads from touching it at once.
    std::thread worker([&] { result = pauseDefaultPrinter(queue_); });
    worker.join();
    EXPECT_TRUE(result.ok()) << ::testing::PrintToString(result.failure);
    EXPECT_TRUE(paused(QStringLiteral("vantrel-test")));
}

// Refusals: the printer must be left as it was, with a remedy the user can act on.
struct Refusal {
    // Also used as the test's name, so it must be unique and made of characters GoogleTest accepts
    // there, such as letters and digits.
    const char* label;
    bool overTcp;      // no peer credentials: cupsd asks for a password, the callback declines
    bool forbidPolicy; // a printer whose policy lets nobody pause or resume it
    // Picks the call to make and, with it, the failure step expected.
    PrinterCommand command;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.label;
}

// Takes the parameter through WithParamInterface because the base fixture already derives from
// ::testing::Test; TestWithParam would bring in a second copy.
class CupsRefusalTest : public CupsPrinterQueueTest,
                        public ::testing::WithParamInterface<Refusal> {};

TEST_P(CupsRefusalTest, ExplainsTheGroupNeededAndLeavesTheQueue) {
    const Refusal& c = GetParam();
    startCups();
    const QString name = c.forbidPolicy ? QStringLiteral("locked") : QStringLiteral("vantrel-test");
    // The locked queue is made the default because pauseDefaultPrinter takes no name and acts on
    // whatever the default is.
    if (c.forbidPolicy)
        ok(env_.command(QStringLiteral("add-printer locked default forbid")));
    // Must follow startCups, which sets the client environment itself.
    if (c.overTcp)
        qputenv("CUPS_SERVER", env_.json().value(QStringLiteral("cups_tcp")).toString().toUtf8());

    // The resume case starts from a queue that was never paused, since its policy forbids that
    // too. The command is therefore expected to reach cupsd even when the queue is running.
    const PrinterResult result = c.command == PrinterCommand::Pause
                                     ? pauseDefaultPrinter(queue_)
                                     : resumePausedPrinter(queue_, name);
    EXPECT_EQ(result.printerName, name);
    EXPECT_EQ(result.failure.step, c.command == PrinterCommand::Pause ? FailureStep::PausePrinter
                                                                      : FailureStep::ResumePrinter);
    EXPECT_EQ(result.failure.kind, FailureKind::AccessDenied);
    EXPECT_EQ(result.failure.remedy, Remedy::JoinPrinterAdminGroup);
    EXPECT_EQ(result.failure.place, name);
    // CUPS's own words.
    EXPECT_FALSE(result.failure.detail.isEmpty());
    // For a pause this shows that nothing was stopped; for the resume, that the running queue
    // stayed as it was.
    EXPECT_FALSE(paused(name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CupsRefusalTest,
    ::testing::Values(Refusal{"ForbiddenPause", false, true, PrinterCommand::Pause},
                      Refusal{"ForbiddenResume", false, true, PrinterCommand::Resume},
                      Refusal{"PasswordDeclinedPause", true, false, PrinterCommand::Pause}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(CupsPrinterQueueTest, NamesAPrinterThatDoesNotExist) {
    startCups();
    // Calls control directly, without the state read of resumePausedPrinter. cupsd itself refuses
    // the command, so its message is in detail, whereas the resume of a removed queue above
    // expects detail to be empty.
    const PrinterResult result =
        queue_.control(QStringLiteral("no-such-printer"), PrinterCommand::Resume);
    EXPECT_EQ(result.printerName, QStringLiteral("no-such-printer"));
    EXPECT_EQ(result.failure.step, FailureStep::ResumePrinter);
    EXPECT_EQ(result.failure.kind, FailureKind::PrinterMissing);
    EXPECT_EQ(result.failure.place, QStringLiteral("no-such-printer"));
    EXPECT_FALSE(result.failure.detail.isEmpty()) << "CUPS's own words";
}

// No default printer: a cupsd without queues, and one whose default was deleted.
class NoDefaultTest : public CupsPrinterQueueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoDefaultTest, SaysThereIsNoDefaultPrinter) {
    const bool removeDefault = GetParam();
    if (removeDefault) {
        startCups();
        // Added without "default", so a queue remains after the removal but must not be taken as
        // the default in its place.
        ok(env_.command(QStringLiteral("add-printer other")));
        ok(env_.command(QStringLiteral("remove-printer vantrel-test")));
    } else {
        startCups({QStringLiteral("--no-printer")});
    }
    const DefaultPrinter found = queue_.defaultPrinter();
    EXPECT_TRUE(found.name.isEmpty()) << found.name.toStdString();
    EXPECT_EQ(found.failure, kNoDefault);

    const PrinterResult result = pauseDefaultPrinter(queue_);
    EXPECT_TRUE(result.printerName.isEmpty());
    // The step stays FindDefaultPrinter, not PausePrinter, because the pause ends at the lookup.
    EXPECT_EQ(result.failure, kNoDefault);
    if (removeDefault) {
        // The remaining queue must not be paused as a substitute for the missing default.
        EXPECT_FALSE(paused(QStringLiteral("other")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDefaultTest, ::testing::Bool(), [](const auto& p) {
    return p.param ? std::string("DefaultRemoved") : std::string("NoQueues");
});

// CUPS not running: a socket path nobody listens on, and a loopback port nobody listens on.
int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to choose a free one at bind;
    // getsockname then reads the choice.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // 0 reports failure, as a bound socket never has that port; the caller asserts on it.
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Needs no fixture from above, as no cupsd is started. The parameter is true for the closed port
// and false for the missing socket.
class UnreachableTest : public ::testing::TestWithParam<bool> {};

TEST_P(UnreachableTest, SaysCupsCannotBeReached) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name inside a fresh temporary directory cannot exist yet, and libcups takes a server that
    // starts with a slash as a local socket path.
    QString server = dir.filePath(QStringLiteral("missing.sock"));
    if (GetParam()) {
        const int port = closedLoopbackPort();
        ASSERT_NE(port, 0);
        server = QStringLiteral("127.0.0.1:%1").arg(port);
    }
    qputenv("CUPS_SERVER", server.toUtf8());
    CupsPrinterQueue queue;

    // The server and the system's words: the socket is missing, the port refuses.
    const QString detail = server + (GetParam() ? QStringLiteral(": Connection refused")
                                                : QStringLiteral(": No such file or directory"));
    const DefaultPrinter found = queue.defaultPrinter();
    EXPECT_TRUE(found.name.isEmpty());
    EXPECT_EQ(found.failure, (Failure{FailureStep::FindDefaultPrinter,
                                      FailureKind::SpoolerUnavailable,
                                      {},
                                      detail,
                                      Remedy::StartCups}));

    // Equal in every field to the lookup's failure, the step included: the pause passes it on
    // unchanged.
    const PrinterResult pausedResult = pauseDefaultPrinter(queue);
    EXPECT_EQ(pausedResult.failure, found.failure);

    // control is given the name and needs no lookup, so the failure names the resume step and the
    // queue.
    const PrinterResult resumed =
        queue.control(QStringLiteral("vantrel-test"), PrinterCommand::Resume);
    EXPECT_EQ(resumed.printerName, QStringLiteral("vantrel-test"));
    EXPECT_EQ(resumed.failure,
              (Failure{FailureStep::ResumePrinter, FailureKind::SpoolerUnavailable,
                       QStringLiteral("vantrel-test"), detail, Remedy::StartCups}));
    const QueueState state = queue.queueState(QStringLiteral("vantrel-test"));
    // Unknown and not Missing: a server that cannot be asked says nothing about the queue, and
    // Missing would end a pause that may still stand.
    EXPECT_EQ(state.condition, QueueCondition::Unknown);
    EXPECT_EQ(state.failure.step, FailureStep::ReadPrinterState);
    EXPECT_EQ(state.failure.kind, FailureKind::SpoolerUnavailable);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreachableTest, ::testing::Bool(), [](const auto& p) {
    return p.param ? std::string("ClosedPort") : std::string("MissingSocket");
});

// A hung cupsd: the connection is taken (by the kernel's backlog) and nothing ever answers.
TEST(HungCupsTest, SaysCupsDidNotAnswer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Nothing here calls accept, so connections stay in the backlog; 16 leaves room for those the
    // calls below may open.
    ASSERT_EQ(::listen(fd, 16), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // The port is known only after bind and getsockname, so the variable is set here, before the
    // queue is built.
    qputenv("CUPS_SERVER", QByteArray("127.0.0.1:") + QByteArray::number(ntohs(addr.sin_port)));
    // A limit of one second keeps the test short and is the 1 expected in each failure's number.
    CupsPrinterQueue queue(1.0);
    // Timed out, not "no default printer": the seconds waited are in the failure.
    const auto noAnswer = [](FailureStep step, const QString& place) {
        Failure failure{step, FailureKind::TimedOut, place, {}, Remedy::StartCups};
        // Set after construction because number follows the remedy and the other expected failures
        // leave it at its default.
        failure.number = 1;
        return failure;
    };
    const QString name = QStringLiteral("vantrel-test");

    const DefaultPrinter found = queue.defaultPrinter();
    EXPECT_TRUE(found.name.isEmpty());
    EXPECT_EQ(found.failure, noAnswer(FailureStep::FindDefaultPrinter, {}));
    // Finding the default is the first request and already times out, so the failure names that
    // step and no printer.
    const PrinterResult pressed = pauseDefaultPrinter(queue);
    EXPECT_EQ(pressed.failure, noAnswer(FailureStep::FindDefaultPrinter, {}));
    const QueueState state = queue.queueState(name);
    EXPECT_EQ(state.condition, QueueCondition::Unknown);
    EXPECT_EQ(state.failure, noAnswer(FailureStep::ReadPrinterState, name));
    const PrinterResult resumed = queue.control(name, PrinterCommand::Resume);
    EXPECT_EQ(resumed.failure, noAnswer(FailureStep::ResumePrinter, name));
    // A resume through the state read: the pause stands, to be tried again.
    const PrinterResult retried = resumePausedPrinter(queue, name);
    // The state read is what times out, yet the step is ResumePrinter: the failure is reported for
    // what the user asked. A direct queueState call, as above, reports ReadPrinterState.
    EXPECT_EQ(retried.failure, noAnswer(FailureStep::ResumePrinter, name));
    // Unlike a missing queue or another's hold, silence does not prove that our pause is gone.
    EXPECT_FALSE(retried.pauseOver);
    ::close(fd);
}

} // namespace
} // namespace vantrel
