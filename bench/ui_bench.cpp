// The window against the private servers: the time from a press to the request accepted by the
// SMTP server, and the longest stall of the window's event loop while the SMTP server hangs.
#include "app/form1.h"
#include "app/japanese_fonts.h"
#include "test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace vantrel;

namespace {

const QString kPc = QStringLiteral("pc@example.test");
const QString kPhone = QStringLiteral("phone@example.test");

// Starts the servers at the first call and returns the same object afterwards. main deletes it as
// its last step, so nothing may call this after that.
TestEnv* servers() {
    static TestEnv* env = [] {
        auto* e = new TestEnv;
        QString error;
        if (!e->start({QStringLiteral("--cups"), QStringLiteral("--mail"), QStringLiteral("--user"),
                       kPc + QStringLiteral("=pc-secret"), QStringLiteral("--user"),
                       kPhone + QStringLiteral("=phone-secret")},
                      &error))
            qFatal("test servers: %s", qPrintable(error));
        e->setClientEnvironment();
        return e;
    }();
    return env;
}

std::unique_ptr<Form1> makeForm(const QTemporaryDir& dir) {
    QFile ini(dir.filePath(QStringLiteral("kovel.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write kovel.ini");
    // No line carries a key, so the order gives the meaning: POP3 server, SMTP server, account,
    // its password, phone address.
    for (const QString& line : {QStringLiteral("pop3s://localhost:%1").arg(servers()->pop3sPort()),
                                QStringLiteral("localhost:%1").arg(servers()->smtpPort()), kPc,
                                QStringLiteral("pc-secret"), kPhone})
        ini.write(line.toUtf8() + "\r\n");
    ini.close();
    // Set before the Form1 exists, so configuration kept under this variable lands in the
    // temporary directory, not in the user's own. Both benchmarks declare dir before the form, so
    // the directory outlives it.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    Form1Backends backends = Form1Backends::real();
    backends.settingsPath = dir.filePath(QStringLiteral("kovel.ini"));
    return std::make_unique<Form1>(std::move(backends));
}

// Pause then resume by hand; the pausing half is timed.
void BM_PressToRequestAccepted(benchmark::State& state) {
    QTemporaryDir dir;
    auto form = makeForm(dir);
    for (auto _ : state) {
        QSignalSpy paused(form.get(), &Form1::pauseCompleted);
        QElapsedTimer clock;
        clock.start();
        form->Command1->click();
        if (!paused.wait(20000))
            state.SkipWithError("the pause did not complete");
        // The library wants seconds: 250,000,000 ns become 0.25. The resume that follows is
        // outside the measured time.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        QSignalSpy resumed(form.get(), &Form1::pressFinished);
        form->Command1->click();
        resumed.wait(20000);
    }
}
// One iteration per repetition gives fifteen fresh forms and directories, of which only the
// aggregates are printed.
BENCHMARK(BM_PressToRequestAccepted)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// While the request hangs in a stalled SMTP server, a 5 ms timer measures how late the event
// loop serves it: the longest gap is what a user would feel as a frozen window.
void BM_EventLoopGapWhileSmtpStalls(benchmark::State& state) {
    QTemporaryDir dir;
    auto form = makeForm(dir);
    const int stallSeconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        servers()->command(QStringLiteral("smtp-stall %1").arg(stallSeconds));
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(5);
        // Ticks at 5, 10 and 48 ms give a longest gap of 38 ms. Since last starts at 0 together
        // with the clock, a late first tick counts too. An undisturbed loop still shows about 5
        // ms, the timer's own interval.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        QSignalSpy paused(form.get(), &Form1::pauseCompleted);
        clock.start();
        ticker.start();
        form->Command1->click();
        // The limit grows with the stall: 10 seconds give 30,000 ms, so the stall itself cannot
        // use up the wait.
        if (!paused.wait(stallSeconds * 1000 + 20000))
            state.SkipWithError("the pause did not complete");
        ticker.stop();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        state.counters["longest_gap_ms"] = static_cast<double>(longest) / 1e6;
        // The stall is lifted before the resume press and before anything else that shares these
        // servers.
        servers()->command(QStringLiteral("smtp-stall 0"));
        QSignalSpy resumed(form.get(), &Form1::pressFinished);
        form->Command1->click();
        resumed.wait(20000);
    }
}
BENCHMARK(BM_EventLoopGapWhileSmtpStalls)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    installJapaneseFontSubstitutions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deleted by hand while the QApplication still exists; a static object would be destroyed only
    // after it.
    delete servers();
    return 0;
}
