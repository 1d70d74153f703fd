// WinspoolPrinterQueue: the spooler calls and their arguments through the seam, and the real
// spooler's answers under Wine (whose SetPrinterW cannot pause a queue, so only its failures
// can be seen here).
#include "printer/winspool_printer_queue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel {

// Failures in test output as their fields, not their bytes.
void PrintTo(const Failure& f, std::ostream* os) {
    *os << "{step " << static_cast<int>(f.step) << ", kind " << static_cast<int>(f.kind)
        << ", place \"" << f.place.toStdString() << "\", detail \"" << f.detail.toStdString()
        << "\", remedy " << static_cast<int>(f.remedy) << ", number " << f.number << "}";
}

namespace {

// What the fake spooler was asked, and what it answers.
struct Spooler {
    // The name is Japanese so that the comparisons with QString texts also show that non-ASCII
    // names survive the conversion to and from wide strings.
    std::wstring defaultName = L"事務所のプリンタ";
    DWORD defaultError = ERROR_SUCCESS; // when set, GetDefaultPrinterW fails with it
    DWORD openError = ERROR_SUCCESS;
    DWORD setError = ERROR_SUCCESS;
    DWORD getError = ERROR_SUCCESS;
    DWORD status = 0; // PRINTER_INFO_2W.Status
    // Written by whichever fake fails, and handed out by fakeLastError. The other fakes leave it
    // alone on success, but fakeClose resets it.
    DWORD lastError = ERROR_SUCCESS;

    // The logs below are filled in call order. opened and openAccess share an index, and so do the
    // four set logs, so element 0 of each describes the same call.
    std::vector<std::wstring> opened;
    std::vector<DWORD> openAccess;
    std::vector<DWORD> setLevels;
    std::vector<DWORD> setCommands;
    // Only whether the info pointer was null is kept, because the buffer itself may be gone by the
    // time a test looks.
    std::vector<bool> setInfoNull;
    std::vector<HANDLE> setHandles;
    std::vector<HANDLE> closed;
    std::vector<DWORD> getLevels;
    int defaultCalls = 0;
};

// The fakes must have the plain signatures of the Windows functions and so get no context
// argument. They reach the running test's state through this pointer, which is null outside a
// WinspoolSeamTest.
Spooler* spooler = nullptr;
// Any non-null value will do: the handle is only compared, and no real spooler function receives
// it.
HANDLE const kHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4711));

// Follows the two-call protocol of GetDefaultPrinterW: a call without a large enough buffer fails
// but reports the size, and a second call gets the text. The default name has 8 characters, so the
// first call answers 9 and the second copies 9.
BOOL WINAPI fakeGetDefault(LPWSTR buffer, LPDWORD size) {
    ++spooler->defaultCalls;
    if (spooler->defaultError != ERROR_SUCCESS) {
        spooler->lastError = spooler->defaultError;
        return FALSE;
    }
    // The size is counted in characters, not bytes, and includes the terminating null.
    const DWORD needed = static_cast<DWORD>(spooler->defaultName.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        spooler->lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    // The range ends one past the terminator, which c_str() guarantees, so the copy arrives
    // terminated.
    std::copy(spooler->defaultName.c_str(), spooler->defaultName.c_str() + needed, buffer);
    *size = needed;
    return TRUE;
}

// Logs the request before deciding on failure, so a refused open shows up in opened too. The
// handle is written only on success, and missing defaults are logged as access 0.
BOOL WINAPI fakeOpen(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
    spooler->opened.emplace_back(name);
    spooler->openAccess.push_back(defaults ? defaults->DesiredAccess : 0);
    if (spooler->openError != ERROR_SUCCESS) {
        spooler->lastError = spooler->openError;
        return FALSE;
    }
    *printer = kHandle;
    return TRUE;
}

// Logs each call before failing it, so the size of setCommands tells whether the code got as far
// as SetPrinterW. It does not touch status: a successful pause or resume leaves what fakeGet
// reports unchanged.
BOOL WINAPI fakeSet(HANDLE printer, DWORD level, LPBYTE info, DWORD command) {
    spooler->setHandles.push_back(printer);
    spooler->setLevels.push_back(level);
    spooler->setInfoNull.push_back(info == nullptr);
    spooler->setCommands.push_back(command);
    if (spooler->setError != ERROR_SUCCESS) {
        spooler->lastError = spooler->setError;
        return FALSE;
    }
    return TRUE;
}

// The log shows a handle that was leaked or closed twice, since tests compare its size with the
// number of successful opens.
BOOL WINAPI fakeClose(HANDLE printer) {
    spooler->closed.push_back(printer);
    // A close that overwrites the last error must not change the failure reported.
    spooler->lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD WINAPI fakeLastError() {
    return spooler->lastError;
}

// Plays GetPrinterW's size-then-data protocol. A set getError wins over the size check, so such a
// failure already meets the first, size-asking call and leaves needed unwritten.
BOOL WINAPI fakeGet(HANDLE, DWORD level, LPBYTE info, DWORD size, LPDWORD needed) {
    spooler->getLevels.push_back(level);
    if (spooler->getError != ERROR_SUCCESS) {
        spooler->lastError = spooler->getError;
        return FALSE;
    }
    *needed = sizeof(PRINTER_INFO_2W);
    if (!info || size < sizeof(PRINTER_INFO_2W)) {
        spooler->lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    // Zeroed, so every string pointer in the structure is null and Status is the only field that
    // carries anything.
    PRINTER_INFO_2W printer{};
    printer.Status = spooler->status;
    // The caller's buffer is plain bytes, and copying makes no demand on its alignment.
    std::memcpy(info, &printer, sizeof printer);
    return TRUE;
}

class WinspoolSeamTest : public ::testing::Test {
protected:
    void SetUp() override { spooler = &state; }
    void TearDown() override { spooler = nullptr; }
    // Each call builds a new queue over the same fakes and the same marker path. The functions are
    // given by position, so their order here must match the fields of WinspoolApi.
    WinspoolPrinterQueue queue() {
        return WinspoolPrinterQueue(
            WinspoolApi{fakeGetDefault, fakeOpen, fakeSet, fakeClose, fakeLastError, fakeGet},
            markerPath());
    }
    // The fixture does not create the vantrel folder. A pause has to make it, and one test below
    // blocks exactly that.
    QString markerPath() const {
        return dir.filePath(QStringLiteral("vantrel/paused-printer.txt"));
    }
    Spooler state;
    // A fresh folder for each test, since gtest builds a new fixture object every time, so no
    // marker carries over from one test to the next.
    QTemporaryDir dir;
};

TEST_F(WinspoolSeamTest, DefaultPrinterIsAskedForItsSizeThenRead) {
    const DefaultPrinter printer = queue().defaultPrinter();
    EXPECT_EQ(printer.name, QStringLiteral("事務所のプリンタ"));
    EXPECT_TRUE(printer.ok()) << ::testing::PrintToString(printer.failure);
    // One call for the size and one for the text. A single call would mean a guessed buffer, and a
    // third a needless retry.
    EXPECT_EQ(state.defaultCalls, 2);
}

TEST_F(WinspoolSeamTest, NoDefaultPrinterSaysSo) {
    // This is the code GetDefaultPrinterW gives when the user has no default printer, so here it
    // does not mean a missing file.
    state.defaultError = ERROR_FILE_NOT_FOUND;
    const DefaultPrinter printer = queue().defaultPrinter();
    EXPECT_TRUE(printer.name.isEmpty());
    // The whole failure is compared: place and detail stay empty and number keeps its default, so
    // no system code is shown for this ordinary situation.
    EXPECT_EQ(printer.failure, (Failure{FailureStep::FindDefaultPrinter,
                                        FailureKind::NoDefaultPrinter,
                                        {},
                                        {},
                                        Remedy::ChooseDefaultPrinter}));
}

TEST_F(WinspoolSeamTest, StoppedSpoolerNamesTheService) {
    state.defaultError = RPC_S_SERVER_UNAVAILABLE;
    const DefaultPrinter printer = queue().defaultPrinter();
    EXPECT_TRUE(printer.name.isEmpty());
    EXPECT_EQ(printer.failure.step, FailureStep::FindDefaultPrinter);
    EXPECT_EQ(printer.failure.kind, FailureKind::SpoolerUnavailable);
    EXPECT_EQ(printer.failure.remedy, Remedy::StartSpooler);
    // 1722 is the value of RPC_S_SERVER_UNAVAILABLE, written out because the user sees it as a
    // number.
    EXPECT_EQ(printer.failure.number, 1722);
    // The code, then the system's own words for it.
    EXPECT_TRUE(printer.failure.detail.startsWith(QStringLiteral("1722: ")))
        << printer.failure.detail.toStdString();
}

struct CommandCase {
    PrinterCommand command;
    DWORD control;
};

class WinspoolCommandTest : public WinspoolSeamTest,
                            public ::testing::WithParamInterface<CommandCase> {};

TEST_P(WinspoolCommandTest, OpensToAdministerSendsTheControlAndCloses) {
    WinspoolPrinterQueue q = queue();
    const PrinterResult result = q.control(QStringLiteral("事務所のプリンタ"), GetParam().command);
    EXPECT_TRUE(result.ok()) << ::testing::PrintToString(result.failure);
    EXPECT_EQ(result.printerName, QStringLiteral("事務所のプリンタ"));
    ASSERT_EQ(state.opened.size(), 1u);
    EXPECT_EQ(state.opened[0], L"事務所のプリンタ");
    // Pausing and resuming need administer rights on the printer. Reading the state asks only for
    // PRINTER_ACCESS_USE, as checked further down.
    EXPECT_EQ(state.openAccess[0], static_cast<DWORD>(PRINTER_ACCESS_ADMINISTER));
    ASSERT_EQ(state.setCommands.size(), 1u);
    EXPECT_EQ(state.setHandles[0], kHandle);
    // Level 0 with a null info pointer is the form of SetPrinterW that carries out a command
    // without changing any printer settings.
    EXPECT_EQ(state.setLevels[0], 0u);
    EXPECT_TRUE(state.setInfoNull[0]);
    EXPECT_EQ(state.setCommands[0], GetParam().control);
    // The size is asserted first, because reading element 0 of an empty log would be undefined.
    ASSERT_EQ(state.closed.size(), 1u);
    EXPECT_EQ(state.closed[0], kHandle);
}

INSTANTIATE_TEST_SUITE_P(
    PauseAndResume, WinspoolCommandTest,
    ::testing::Values(CommandCase{PrinterCommand::Pause, PRINTER_CONTROL_PAUSE},
                      CommandCase{PrinterCommand::Resume, PRINTER_CONTROL_RESUME}));

// One way for a pause to fail. Exactly one of the two errors is set in each case, with 0 standing
// for success, and reachesSetPrinter is true where the open succeeds.
struct FailureCase {
    // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    DWORD openError;
    DWORD setError;
    FailureKind kind;
    Remedy remedy;
    bool reachesSetPrinter;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WinspoolFailureTest : public WinspoolSeamTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WinspoolFailureTest, FailureComesFromTheErrorAndTheHandleIsClosed) {
    state.openError = GetParam().openError;
    state.setError = GetParam().setError;
    WinspoolPrinterQueue q = queue();
    const PrinterResult result =
        q.control(QStringLiteral("事務所のプリンタ"), PrinterCommand::Pause);
    // The open comes first, so its error is the one expected when it is set. Otherwise the code
    // comes from SetPrinterW.
    const DWORD code = GetParam().openError ? GetParam().openError : GetParam().setError;
    EXPECT_EQ(result.failure.step, FailureStep::PausePrinter);
    EXPECT_EQ(result.failure.kind, GetParam().kind);
    EXPECT_EQ(result.failure.remedy, GetParam().remedy);
    EXPECT_EQ(result.failure.place, QStringLiteral("事務所のプリンタ"));
    // fakeClose resets the last error, so in the set cases this holds only if the code was fetched
    // before the handle was closed.
    EXPECT_EQ(result.failure.number, static_cast<int>(code));
    EXPECT_TRUE(result.failure.detail.startsWith(QStringLiteral("%1: ").arg(code)))
        << result.failure.detail.toStdString();
    // A failed open must end the attempt, as there is no handle to send the command to.
    EXPECT_EQ(state.setCommands.size(), GetParam().reachesSetPrinter ? 1u : 0u);
    EXPECT_FALSE(QFile::exists(markerPath())) << "a pause not made leaves no marker";
    // Closed exactly when it was opened.
    EXPECT_EQ(state.closed.size(), GetParam().reachesSetPrinter ? 1u : 0u);
}

// Access denied gives the same kind and remedy from either call. ERROR_NOT_SUPPORTED stands for a
// code other than the three used above it, and ends as SpoolerRefused.
INSTANTIATE_TEST_SUITE_P(
    Errors, WinspoolFailureTest,
    ::testing::Values(FailureCase{"OpenDenied", ERROR_ACCESS_DENIED, 0, FailureKind::AccessDenied,
                                  Remedy::GrantManagePrinter, false},
                      FailureCase{"NoSuchPrinter", ERROR_INVALID_PRINTER_NAME, 0,
                                  FailureKind::PrinterMissing, Remedy::ChooseDefaultPrinter, false},
                      FailureCase{"SpoolerStopped", RPC_S_SERVER_UNAVAILABLE, 0,
                                  FailureKind::SpoolerUnavailable, Remedy::StartSpooler, false},
                      FailureCase{"SetDenied", 0, ERROR_ACCESS_DENIED, FailureKind::AccessDenied,
                                  Remedy::GrantManagePrinter, true},
                      FailureCase{"SetNotSupported", 0, ERROR_NOT_SUPPORTED,
                                  FailureKind::SpoolerRefused, Remedy::AskAdministrator, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Windows keeps no reason with a pause: our marker file tells our pause from anyone else's.
TEST_F(WinspoolSeamTest, OurMarkerTellsOurPauseFromSomeoneElses) {
    // One queue object is used throughout, and the steps build on each other: each changes a field
    // of state or the marker, and the next reads the result.
    WinspoolPrinterQueue q = queue();
    const QString name = QStringLiteral("事務所のプリンタ");
    EXPECT_EQ(q.queueState(name).condition, QueueCondition::Running);
    EXPECT_EQ(state.getLevels, std::vector<DWORD>({2u, 2u})); // its size, then its details
    EXPECT_EQ(state.openAccess.back(), static_cast<DWORD>(PRINTER_ACCESS_USE));

    state.status = PRINTER_STATUS_PAUSED; // paused by someone else: no marker of ours
    QueueState found = q.queueState(name);
    EXPECT_EQ(found.condition, QueueCondition::StoppedByOther);
    EXPECT_EQ(found.releaseHint, ReleaseHint::PrintersAndScanners);

    // Two seconds of slack let since be rounded down, as a time kept in whole seconds would be.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    // The fake status was already paused and stays so. What turns the answer from StoppedByOther
    // to StoppedByUs is the marker alone.
    ASSERT_TRUE(q.control(name, PrinterCommand::Pause).ok());
    ASSERT_TRUE(QFile::exists(markerPath()));
    found = q.queueState(name);
    EXPECT_EQ(found.condition, QueueCondition::StoppedByUs);
    EXPECT_GE(found.since, before);
    // Another queue paused meanwhile is not ours.
    EXPECT_EQ(q.queueState(QStringLiteral("別のプリンタ")).condition,
              QueueCondition::StoppedByOther);

    // Resuming removes the marker, but the fake still reports a paused queue. Without our marker
    // that pause counts as someone else's again.
    ASSERT_TRUE(q.control(name, PrinterCommand::Resume).ok());
    EXPECT_FALSE(QFile::exists(markerPath()));
    EXPECT_EQ(q.queueState(name).condition, QueueCondition::StoppedByOther);

    // A printer that does not exist is a state of its own, while a spooler that cannot be asked
    // leaves the state Unknown and carries a failure.
    state.openError = ERROR_INVALID_PRINTER_NAME;
    EXPECT_EQ(q.queueState(name).condition, QueueCondition::Missing);
    state.openError = RPC_S_SERVER_UNAVAILABLE;
    found = q.queueState(name);
    EXPECT_EQ(found.condition, QueueCondition::Unknown);
    EXPECT_EQ(found.failure.step, FailureStep::ReadPrinterState);
    EXPECT_EQ(found.failure.kind, FailureKind::SpoolerUnavailable);
    EXPECT_EQ(found.failure.place, name);
    // The open must succeed again, or the error set for reading the details would not be reached.
    state.openError = ERROR_SUCCESS;
    state.getError = ERROR_ACCESS_DENIED;
    found = q.queueState(name);
    EXPECT_EQ(found.condition, QueueCondition::Unknown);
    // Access denied while reading is reported as SpoolerRefused, unlike the AccessDenied that the
    // same code gives for a pause.
    EXPECT_EQ(found.failure.kind, FailureKind::SpoolerRefused);
    EXPECT_EQ(found.failure.number, static_cast<int>(ERROR_ACCESS_DENIED));
}

// A pause that could not be recorded as ours is not made: its reply could never release it.
TEST_F(WinspoolSeamTest, APauseThatCannotBeRecordedIsNotMade) {
    // A folder where the marker's folder should be created: a file of that name.
    QFile blocker(dir.filePath(QStringLiteral("vantrel")));
    // Opening for writing creates the file, and its presence is enough: no folder can be made
    // under a name that a file holds.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const PrinterResult result =
        queue().control(QStringLiteral("事務所のプリンタ"), PrinterCommand::Pause);
    EXPECT_EQ(result.failure.step, FailureStep::PausePrinter);
    EXPECT_EQ(result.failure.kind, FailureKind::PauseNotRecorded);
    EXPECT_EQ(result.failure.place, QStringLiteral("事務所のプリンタ"));
    // The folder that could not be made.
    EXPECT_EQ(result.failure.detail,
              QDir::toNativeSeparators(dir.filePath(QStringLiteral("vantrel"))));
    // The record has to be possible before the command is sent, so SetPrinterW is not reached.
    EXPECT_TRUE(state.setCommands.empty());
}

// defaultPrinter() leaves the name empty when it fails, so an empty name reaching control() is
// reported as having no default printer.
TEST_F(WinspoolSeamTest, EmptyNameIsRefusedBeforeTheSpooler) {
    const PrinterResult result = queue().control(QString(), PrinterCommand::Pause);
    EXPECT_EQ(result.failure.step, FailureStep::PausePrinter);
    EXPECT_EQ(result.failure.kind, FailureKind::NoDefaultPrinter);
    EXPECT_TRUE(state.opened.empty());
}

// The real spooler (Wine's here).
TEST(WinspoolRealTest, UnknownPrinterIsReportedAsNotFound) {
    // Built without fakes, so the calls go to the system's own spooler functions.
    WinspoolPrinterQueue queue;
    const PrinterResult result =
        queue.control(QStringLiteral("Vantrel にないプリンタ"), PrinterCommand::Pause);
    EXPECT_EQ(result.failure.kind, FailureKind::PrinterMissing)
        << ::testing::PrintToString(result.failure);
    // 1801 is ERROR_INVALID_PRINTER_NAME, the code the NoSuchPrinter case feeds in through the
    // fake.
    EXPECT_EQ(result.failure.number, 1801);
    EXPECT_TRUE(result.failure.detail.startsWith(QStringLiteral("1801: ")))
        << result.failure.detail.toStdString();
}

// With a printer (VANTREL_WINE_PRINTER names one Wine's spooler lists), the real open and
// SetPrinterW run; Wine's pause is a stub that fails, so its failure is what must come back
// as a failure naming the printer, with the spooler's code and words.
TEST(WinspoolRealTest, PauseOfARealPrinterReportsTheSpoolersAnswer) {
    WinspoolPrinterQueue queue;
    // Read before the skip below, so that the skip message can say why there is no default
    // printer.
    const DefaultPrinter printer = queue.defaultPrinter();
    const QString wanted = qEnvironmentVariable("VANTREL_WINE_PRINTER");
    if (wanted.isEmpty())
        GTEST_SKIP() << "no printer in this Wine prefix (set VANTREL_WINE_PRINTER); default: "
                     << ::testing::PrintToString(printer.failure);
    // The variable has to name the default printer, not just one that is installed, because the
    // default is the one paused here.
    ASSERT_EQ(printer.name, wanted) << ::testing::PrintToString(printer.failure);
    const PrinterResult result = queue.control(printer.name, PrinterCommand::Pause);
    EXPECT_EQ(result.printerName, wanted);
    if (result.ok())
        GTEST_SKIP() << "this spooler paused the queue";
    EXPECT_EQ(result.failure.step, FailureStep::PausePrinter);
    EXPECT_EQ(result.failure.place, wanted);
    // Which code comes back is up to the spooler, so only its presence is checked.
    EXPECT_GT(result.failure.number, 0) << ::testing::PrintToString(result.failure);
    EXPECT_FALSE(result.failure.detail.isEmpty());
}

} // namespace
} // namespace vantrel
