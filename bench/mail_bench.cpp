// The mail client's costs against the private Dovecot and SMTP server: one poll of a pause
// next to a bare login + UIDL, for mailboxes of 10 to 10,000 messages, one request sent, and
// the first poll of a pause whose baseline failed on a mailbox of 100,000 messages.
#include "mail/reply_matcher.h"
#include "mail/smtp_pop3_client.h"
#include "test_env.h"

#include <QDateTime>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A failure as a line for the console: the layers below the window make no sentences.
QString failureWords(const vantrel::Failure& f) {
    // Place and detail go in through a single arg call, so a "%3" inside place stays text and is
    // not taken for the slot of detail.
    return QStringLiteral("failure kind %1 at %2: %3")
        .arg(static_cast<int>(f.kind))
        .arg(f.place, f.detail);
}

using namespace vantrel;

const QString kPc = QStringLiteral("pc@example.test");
const QString kPcPassword = QStringLiteral("pc-secret");
// Two dots in a row and a dot before the @ fall outside the plain dot-atom form of RFC 5322. The
// same string is the user main registers, the recipient in BM_SendRequest and the sender given to
// findReply, so a change here reaches all three.
const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");
const QString kPassword = QStringLiteral("box-secret");
// A size must be at least kNewMessages, or BM_SecondPoll cannot leave that many messages out of
// its baseline. The largest stays last, because printSummary judges the goal on back().
const std::vector<int> kSizes = {10, 1000, 10000};
// Messages that arrived after the baseline: fetched in the first poll, known in the second.
constexpr int kNewMessages = 5;

// The first poll without a baseline: every message is a candidate, judged by its Date.
constexpr int kHugeMailbox = 100000;
const QString kHugeBox = QStringLiteral("huge@example.test");

// Null until main points it at its own TestEnv, so login() and the benchmark bodies may run only
// after that. The object lives on main's stack and outlasts the benchmark run.
TestEnv* env = nullptr;

QString box(int size) {
    return QStringLiteral("box%1@example.test").arg(size);
}

PopLogin login(int size) {
    return {QStringLiteral("pop3s://%1:%2").arg(env->mailHost()).arg(env->pop3sPort()), box(size),
            kPassword};
}

// Built at the first call, which main makes after setClientEnvironment(). Setup and all but one of
// the benchmarks share this instance, so lastCounters() is read before the next call goes through
// it.
SmtpPop3Client& client() {
    static SmtpPop3Client instance(SmtpPop3Options{10, 60});
    return instance;
}

void BM_LoginAndUidl(benchmark::State& state, int size) {
    qint64 bytes = 0;
    for (auto _ : state) {
        const BaselineResult listing = client().RcvBaseline(login(size));
        // A listing of another length would time a mailbox of another size, so it ends the run as
        // a failed call does.
        if (!listing.ok() || listing.uidls.size() != size) {
            state.SkipWithError(failureWords(listing.failure).toStdString().c_str());
            return;
        }
        bytes += client().lastCounters().bytesReceived;
    }
    state.counters["bytesReceived"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// Per-poll averages of what the polls of one benchmark received and fetched.
void setPollCounters(benchmark::State& state, qint64 bytes, qint64 headers) {
    state.counters["bytesReceived"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["headersFetched"] =
        benchmark::Counter(static_cast<double>(headers), benchmark::Counter::kAvgIterations);
}

// The poll every tick runs once the pause has seen everything: login, UIDL, no TOP.
void BM_SecondPoll(benchmark::State& state, int size) {
    // Everything down to the timed loop is setup: the listing and the first poll stay out of the
    // figures, but run again for each repetition, as the library then calls the function anew.
    const BaselineResult before = client().RcvBaseline(login(size));
    if (!before.ok()) {
        state.SkipWithError(failureWords(before.failure).toStdString().c_str());
        return;
    }
    PauseMailbox pause;
    pause.baselineKnown = true;
    // Leaves the last kNewMessages of the listing out of the baseline: of 1,000 UIDLs, indexes 0
    // to 994 go in and 995 to 999 count as new. The index is signed, so a listing shorter than 5
    // gives a negative limit and no insertion.
    for (qsizetype i = 0; i < before.uidls.size() - kNewMessages; ++i)
        pause.baseline.insert(before.uidls[i]);
    // This poll has to fetch exactly the five new headers; otherwise the loop would not be
    // measuring a pause that has seen everything. The same pause object then goes into each timed
    // poll.
    const PollResult first = client().RcvMail(login(size), pause);
    if (!first.ok() || client().lastCounters().headersFetched != kNewMessages) {
        state.SkipWithError(("first poll: " + failureWords(first.failure).toStdString()).c_str());
        return;
    }
    qint64 bytes = 0;
    qint64 headers = 0;
    for (auto _ : state) {
        const PollResult listing = client().RcvMail(login(size), pause);
        // Messages whose headers were fetched earlier must still be listed, hence five entries in
        // each timed poll. The header count is only summed here; printSummary checks that it is
        // zero.
        if (!listing.ok() || listing.entries.size() != kNewMessages) {
            state.SkipWithError(failureWords(listing.failure).toStdString().c_str());
            return;
        }
        bytes += client().lastCounters().bytesReceived;
        headers += client().lastCounters().headersFetched;
    }
    setPollCounters(state, bytes, headers);
}

// The first poll of a pause whose baseline holds the whole mailbox: again no TOP.
void BM_FirstPollAllInBaseline(benchmark::State& state, int size) {
    const BaselineResult before = client().RcvBaseline(login(size));
    if (!before.ok()) {
        state.SkipWithError(failureWords(before.failure).toStdString().c_str());
        return;
    }
    // Made once outside the loop, so hashing up to 10,000 strings is not timed. Assigning it to a
    // pause shares the data, since QSet copies on write.
    const QSet<QString> baseline(before.uidls.begin(), before.uidls.end());
    qint64 bytes = 0;
    qint64 headers = 0;
    for (auto _ : state) {
        PauseMailbox pause;
        pause.baselineKnown = true;
        pause.baseline = baseline;
        const PollResult listing = client().RcvMail(login(size), pause);
        if (!listing.ok()) {
            state.SkipWithError(failureWords(listing.failure).toStdString().c_str());
            return;
        }
        bytes += client().lastCounters().bytesReceived;
        headers += client().lastCounters().headersFetched;
    }
    setPollCounters(state, bytes, headers);
}

// A pause whose baseline listing failed, on a mailbox of 100,000 messages with the phone's reply
// last: the first poll must end within the exchange deadline (30 s, as the tool runs it) and
// find the reply. Headers are fetched newest first, pipelined, within the poll's time budget.
void BM_FirstPollWithoutBaseline(benchmark::State& state) {
    // A client of its own, since client() is built with 60 where the deadline here is 30. Being
    // static, it also serves the later repetitions.
    static SmtpPop3Client deadlineClient(SmtpPop3Options{10, 30});
    const PopLogin hugeLogin{
        QStringLiteral("pop3s://%1:%2").arg(env->mailHost()).arg(env->pop3sPort()), kHugeBox,
        kPassword};
    qint64 headers = 0;
    qint64 pending = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        PauseMailbox pause; // baselineKnown false: the Date rule
        const PollResult poll = deadlineClient.RcvMail(hugeLogin, pause);
        // The reply's Date is the moment main wrote it, before the other benchmarks ran, so the
        // limit lies 600 seconds back instead of at the present. A reply written at 12:00 and
        // polled at 12:07 is compared with 11:57.
        const ReplyCriteria criteria{kPhone, pause.baselineKnown,
                                     QDateTime::currentDateTime().addSecs(-600)};
        if (!poll.ok() || findReply(poll.entries, criteria) < 0) {
            state.SkipWithError(
                ("reply not found: " + failureWords(poll.failure).toStdString()).c_str());
            return;
        }
        headers += deadlineClient.lastCounters().headersFetched;
        bytes += deadlineClient.lastCounters().bytesReceived;
        pending += poll.headersPending;
    }
    setPollCounters(state, bytes, headers);
    state.counters["headersPending"] =
        benchmark::Counter(static_cast<double>(pending), benchmark::Counter::kAvgIterations);
}

// Until the server has accepted the request (STARTTLS, AUTH, MAIL, RCPT, DATA).
void BM_SendRequest(benchmark::State& state) {
    const SmtpRequest request{QStringLiteral("%1:%2").arg(env->mailHost()).arg(env->smtpPort()),
                              kPhone,
                              kPc,
                              kPcPassword,
                              QStringLiteral("print_job_resume"),
                              QStringLiteral("このメールに返信すると印刷が始まります。")};
    // Each iteration sends a real message: 10 iterations in 5 repetitions make 50. They go to
    // kPhone, a box no login here opens, so the mailboxes being polled keep their sizes.
    for (auto _ : state) {
        const Failure failure = client().SendMail(request).failure;
        if (failure) {
            state.SkipWithError(("send failed: " + failure.detail.toStdString()).c_str());
            return;
        }
    }
}

// Prints as the console does, and keeps the medians for the summary at the end.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    explicit MedianKeeper(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The library delivers aggregates as runs of their own and computes a median only from
            // two repetitions on, so a single repetition stores nothing here.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // function_name is the registered name without the suffixes for iterations and
                // repeats, so "SecondPoll/10000" is a key. The time is in milliseconds, because
                // configure sets that unit.
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
                if (auto it = run.counters.find("headersFetched"); it != run.counters.end())
                    headers_[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printSummary() const {
        std::printf("\nSummary (medians):\n");
        // This key repeats the name main registers. A benchmark filtered out on the command line
        // has no median, and its line is dropped.
        if (const auto first = medians_.find("FirstPollWithoutBaseline/100000");
            first != medians_.end()) {
            const auto headers = headers_.find("FirstPollWithoutBaseline/100000");
            std::printf("  first poll without baseline, %d messages: %.0f ms (deadline 30000 ms), "
                        "headers fetched %.0f, reply found\n",
                        kHugeMailbox, first->second,
                        headers == headers_.end() ? -1.0 : headers->second);
        }
        for (int size : kSizes) {
            const std::string n = std::to_string(size);
            const auto uidl = medians_.find("LoginAndUidl/" + n);
            const auto poll = medians_.find("SecondPoll/" + n);
            if (uidl == medians_.end() || poll == medians_.end() || uidl->second <= 0) {
                std::printf("  %5d messages: no median (run with repetitions)\n", size);
                continue;
            }
            // With 30 ms for the poll and 24 ms for the login the ratio is 1.25, inside the goal.
            // Headers are compared with exactly 0, so a median of 0.33, one header in three
            // iterations, already fails it.
            const double ratio = poll->second / uidl->second;
            // A missing counter prints as -1 and also fails the goal, so it cannot pass for zero
            // headers.
            const auto headers = headers_.find("SecondPoll/" + n);
            std::printf("  %5d messages: second poll %.2f ms, login+UIDL %.2f ms, ratio %.2f, "
                        "headers fetched %.0f\n",
                        size, poll->second, uidl->second, ratio,
                        headers == headers_.end() ? -1.0 : headers->second);
            if (size == kSizes.back())
                std::printf("  goal at %d messages (ratio <= 1.5, no headers fetched): %s\n", size,
                            ratio <= 1.5 && headers != headers_.end() && headers->second == 0
                                ? "met"
                                : "NOT MET");
        }
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> headers_;
};

} // namespace

int main(int argc, char** argv) {
    // A reporter of our own replaces the library's, so honour its console flags here.
    bool repetitionsGiven = false;
    int output = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                       : benchmark::ConsoleReporter::OO_None;
    // Has to run before Initialize, which removes the flags it recognises from argv.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Any value counts, even 1; configure then leaves repetitions to the flag, and with a
        // single one no median is made and the summary says so.
        repetitionsGiven = repetitionsGiven || arg.starts_with("--benchmark_repetitions");
        if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no")
            output &= ~benchmark::ConsoleReporter::OO_Color;
        if (arg == "--benchmark_counters_tabular=true")
            output |= benchmark::ConsoleReporter::OO_Tabular;
    }
    benchmark::Initialize(&argc, argv);

    TestEnv testEnv;
    env = &testEnv;
    QStringList args{QStringLiteral("--mail"), QStringLiteral("--user"), kPc + u'=' + kPcPassword,
                     QStringLiteral("--user"), kPhone + QStringLiteral("=phone-secret")};
    for (int size : kSizes)
        args << QStringLiteral("--user") << box(size) + u'=' + kPassword;
    args << QStringLiteral("--user") << kHugeBox + u'=' + kPassword;
    QString error;
    if (!testEnv.start(args, &error)) {
        std::fprintf(stderr, "cannot start the test servers: %s\n", error.toUtf8().constData());
        return 1;
    }
    testEnv.setClientEnvironment();
    for (int size : kSizes) {
        const QString answer =
            testEnv.command(QStringLiteral("fill %1 %2").arg(box(size)).arg(size), 300000);
        // Dovecot builds its index at the first login; that is not what a poll costs.
        const BaselineResult warm = client().RcvBaseline(login(size));
        if (!answer.startsWith(QStringLiteral("ok")) || !warm.ok()) {
            std::fprintf(stderr, "cannot fill %s: %s %s\n", box(size).toUtf8().constData(),
                         answer.toUtf8().constData(),
                         failureWords(warm.failure).toUtf8().constData());
            return 1;
        }
    }

    {
        // The fill comes first and the reply after it, which makes the reply the last of 100,001
        // messages. BM_FirstPollWithoutBaseline depends on that, as the newest headers are fetched
        // first.
        const QString answer =
            testEnv.command(QStringLiteral("fill %1 %2").arg(kHugeBox).arg(kHugeMailbox), 900000);
        const QString path = testEnv.dir() + QStringLiteral("/huge-reply.eml");
        QFile reply(path);
        if (!answer.startsWith(QStringLiteral("ok")) || !reply.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot fill %s: %s\n", kHugeBox.toUtf8().constData(),
                         answer.toUtf8().constData());
            return 1;
        }
        // From has to equal kPhone and Date has to be recent for findReply to pick this message
        // under the Date rule. The empty line ends the headers; without it "ok" would not be the
        // body.
        reply.write("From: <" + kPhone.toUtf8() + ">\nTo: " + kHugeBox.toUtf8() +
                    "\nSubject: Re: print_job_resume\nDate: " +
                    QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
                    "\nMessage-ID: <huge-reply@docomo.ne.jp>\n\nok\n");
        // Closing writes out what QFile still buffers, so the deliver command finds the whole
        // message at path.
        reply.close();
        const QString delivered =
            testEnv.command(QStringLiteral("deliver %1 %2").arg(kHugeBox, path), 60000);
        const BaselineResult warm = client().RcvBaseline(
            {QStringLiteral("pop3s://%1:%2").arg(testEnv.mailHost()).arg(testEnv.pop3sPort()),
             kHugeBox, kPassword});
        if (!delivered.startsWith(QStringLiteral("ok")) || !warm.ok()) {
            std::fprintf(stderr, "cannot prepare %s: %s %s\n", kHugeBox.toUtf8().constData(),
                         delivered.toUtf8().constData(),
                         failureWords(warm.failure).toUtf8().constData());
            return 1;
        }
    }

    // Real time counts the wait for the server, which CPU time would miss. Repetitions set on a
    // benchmark win over the command line, so five are set only when the flag is absent.
    auto configure = [&](benchmark::internal::Benchmark* b, int iterations) {
        b->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseRealTime();
        if (!repetitionsGiven)
            b->Repetitions(5)->ReportAggregatesOnly(true);
    };
    for (int size : kSizes) {
        const int iterations = size >= 10000 ? 3 : 10;
        const std::string n = std::to_string(size);
        // The names registered here are the keys printSummary looks up; a benchmark renamed only
        // here would show as having no median.
        configure(
            benchmark::RegisterBenchmark(("LoginAndUidl/" + n).c_str(), BM_LoginAndUidl, size),
            iterations);
        configure(benchmark::RegisterBenchmark(("SecondPoll/" + n).c_str(), BM_SecondPoll, size),
                  iterations);
        configure(benchmark::RegisterBenchmark(("FirstPollAllInBaseline/" + n).c_str(),
                                               BM_FirstPollAllInBaseline, size),
                  iterations);
    }
    configure(benchmark::RegisterBenchmark("SendRequest", BM_SendRequest), 10);
    configure(benchmark::RegisterBenchmark("FirstPollWithoutBaseline/100000",
                                           BM_FirstPollWithoutBaseline),
              1);

    MedianKeeper reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(output));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
