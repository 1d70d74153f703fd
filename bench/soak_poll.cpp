// Soak: thousands of polls of the real mail client against the private Dovecot at a short
// interval while new mail keeps arriving, pausing afresh every so often as the tool does. Prints
// resident memory at start and end (it should stay flat) and the errors (there should be none).
// Usage: vantrel_soak_poll [polls (10000)] [interval ms (20)] [polls per pause (100)]
#include "mail/smtp_pop3_client.h"
#include "test_env.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A failure as a line for the console: the layers below the window make no sentences.
QString failureWords(const vantrel::Failure& f) {
    return QStringLiteral("failure kind %1 at %2: %3")
        .arg(static_cast<int>(f.kind))
        .arg(f.place, f.detail);
}

using namespace vantrel;

const QString kBox = QStringLiteral("soak@example.test");
const QString kPassword = QStringLiteral("soak-secret");
constexpr int kFillMessages = 200;
constexpr int kDeliveryIntervalMs = 150;
// Soak mail beyond this many is removed once a pause's baseline holds it, so the mailbox keeps
// its size and memory can be compared between start and end.
constexpr std::size_t kKeptSoakMessages = 100;

// Resident and peak memory of this process in KiB, from /proc/self/status.
long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The client calls in one place, so a change of the MailClient interface is one edit here.
struct PollOutcome {
    bool ok = false;
    qsizetype newMessages = 0;
    QString error;
};

bool startPause(MailClient& client, const PopLogin& login, PauseMailbox& pause, QString& error) {
    const BaselineResult baseline = client.RcvBaseline(login);
    pause = PauseMailbox{};
    if (!baseline.ok()) {
        error = failureWords(baseline.failure);
        return false;
    }
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(baseline.uidls.begin(), baseline.uidls.end());
    return true;
}

PollOutcome pollOnce(MailClient& client, const PopLogin& login, PauseMailbox& pause) {
    const PollResult poll = client.RcvMail(login, pause);
    return {poll.ok(), poll.entries.size(), failureWords(poll.failure)};
}

// Mail arriving as an MDA delivers it: written in tmp/, owned by the box's owner, renamed into
// new/, so a POP3 session sees it whole or not at all.
class Deliverer {
public:
    explicit Deliverer(QString maildir) : maildir_(QFile::encodeName(maildir).toStdString()) {}

    void start() {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!deliverOne())
                    failures_++;
                std::this_thread::sleep_for(std::chrono::milliseconds(kDeliveryIntervalMs));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Called before a pause reads its baseline: mail delivered so far is in that baseline.
    void baselineTaken() { removable_ = delivered_.load(); }
    int delivered() const { return delivered_; }
    int failures() const { return failures_; }

private:
    bool deliverOne() {
        struct stat owner {};
        if (::stat(maildir_.c_str(), &owner) != 0)
            return false;
        const int n = delivered_ + 1;
        const std::string name = std::to_string(::time(nullptr)) + ".soak" +
                                 std::to_string(::getpid()) + "_" + std::to_string(n) + ".local";
        const std::string tmp = maildir_ + "/tmp/" + name;
        const std::string text = "From: soak-sender@example.test\nTo: soak@example.test\n"
                                 "Subject: soak message " +
                                 std::to_string(n) +
                                 "\nDate: Tue, 22 Dec 2026 07:00:00 +0000\n"
                                 "Message-ID: <soak-" +
                                 std::to_string(n) +
                                 "@example.test>\n\n"
                                 "Mail that arrived during the soak.\n";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fchown(fd, owner.st_uid, owner.st_gid) == 0;
        ::close(fd);
        if (!written || ::rename(tmp.c_str(), (maildir_ + "/new/" + name).c_str()) != 0)
            return false;
        kept_.push_back(name);
        delivered_++;
        while (kept_.size() > kKeptSoakMessages &&
               delivered_ - static_cast<int>(kept_.size()) < removable_) {
            if (!remove(kept_.front()))
                return false;
            kept_.pop_front();
        }
        return true;
    }

    // Dovecot moves a message it has seen to cur/ and adds flags to its name.
    bool remove(const std::string& name) {
        if (::unlink((maildir_ + "/new/" + name).c_str()) == 0)
            return true;
        const std::string cur = maildir_ + "/cur";
        DIR* dir = ::opendir(cur.c_str());
        if (dir == nullptr)
            return false;
        bool removed = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string found = entry->d_name;
            if (found.rfind(name + ":", 0) == 0) {
                removed = ::unlink((cur + "/" + found).c_str()) == 0;
                break;
            }
        }
        ::closedir(dir);
        return removed;
    }

    std::string maildir_;
    std::thread thread_;
    std::deque<std::string> kept_; // the deliverer's thread only
    std::atomic<bool> stop_{false};
    std::atomic<int> removable_{0};
    std::atomic<int> delivered_{0};
    std::atomic<int> failures_{0};
};

int intArg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    const int polls = intArg(argc, argv, 1, 10000);
    const int intervalMs = intArg(argc, argv, 2, 20);
    const int pollsPerPause = intArg(argc, argv, 3, 100);
    if (polls <= 0 || intervalMs < 0 || pollsPerPause <= 0) {
        std::fprintf(stderr, "usage: %s [polls] [interval ms] [polls per pause]\n", argv[0]);
        return 2;
    }

    TestEnv env;
    QString error;
    if (!env.start({QStringLiteral("--mail"), QStringLiteral("--user"), kBox + u'=' + kPassword},
                   &error)) {
        std::fprintf(stderr, "cannot start the test servers: %s\n", error.toUtf8().constData());
        return 1;
    }
    env.setClientEnvironment();
    const QString filled = env.command(QStringLiteral("fill %1 %2").arg(kBox).arg(kFillMessages));
    if (!filled.startsWith(QStringLiteral("ok"))) {
        std::fprintf(stderr, "cannot fill the box: %s\n", filled.toUtf8().constData());
        return 1;
    }
    const PopLogin login{QStringLiteral("pop3s://%1:%2").arg(env.mailHost()).arg(env.pop3sPort()),
                         kBox, kPassword};
    SmtpPop3Client client(SmtpPop3Options{10, 30});

    // One pause and poll first, so what libcurl, OpenSSL and GMime set up once is not counted.
    PauseMailbox pause;
    if (!startPause(client, login, pause, error)) {
        std::fprintf(stderr, "the first baseline failed: %s\n", error.toUtf8().constData());
        return 1;
    }
    if (const PollOutcome first = pollOnce(client, login, pause); !first.ok) {
        std::fprintf(stderr, "the first poll failed: %s\n", first.error.toUtf8().constData());
        return 1;
    }
    const long rssStart = statusKiB("VmRSS");
    std::printf("soak: %d polls every %d ms, a new pause every %d polls, mail every %d ms\n", polls,
                intervalMs, pollsPerPause, kDeliveryIntervalMs);
    std::printf("VmRSS at start: %ld KiB\n", rssStart);
    std::fflush(stdout);

    Deliverer deliverer(env.maildir(kBox));
    deliverer.start();
    int errors = 0;
    int pauses = 1;
    qsizetype seenInPause = 0;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 1; i <= polls; ++i) {
        if (i % pollsPerPause == 0) {
            deliverer.baselineTaken();
            if (!startPause(client, login, pause, error)) {
                ++errors;
                std::fprintf(stderr, "pause %d: baseline failed: %s\n", pauses + 1,
                             error.toUtf8().constData());
            }
            ++pauses;
            seenInPause = 0;
        }
        const PollOutcome outcome = pollOnce(client, login, pause);
        // Within a pause the list of new mail only grows: one that shrinks lost a message.
        if (!outcome.ok || outcome.newMessages < seenInPause) {
            ++errors;
            std::fprintf(stderr, "poll %d: %s (new %lld, before %lld)\n", i,
                         outcome.error.toUtf8().constData(),
                         static_cast<long long>(outcome.newMessages),
                         static_cast<long long>(seenInPause));
        }
        seenInPause = std::max(seenInPause, outcome.newMessages);
        if (i % 1000 == 0) {
            std::printf("  after %5d polls: VmRSS %ld KiB, errors %d\n", i, statusKiB("VmRSS"),
                        errors);
            std::fflush(stdout);
        }
        if (intervalMs > 0)
            QThread::msleep(static_cast<unsigned long>(intervalMs));
    }
    deliverer.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long rssEnd = statusKiB("VmRSS");
    std::printf("polls %d in %.1f s (%.1f per second), pauses %d, mail delivered meanwhile %d "
                "(failed deliveries %d)\n",
                polls, seconds, polls / seconds, pauses, deliverer.delivered(),
                deliverer.failures());
    std::printf("VmRSS at end: %ld KiB (start %ld KiB, change %+ld KiB), peak VmHWM %ld KiB\n",
                rssEnd, rssStart, rssEnd - rssStart, statusKiB("VmHWM"));
    std::printf("errors: %d\n", errors);
    return errors == 0 && deliverer.failures() == 0 ? 0 : 1;
}
