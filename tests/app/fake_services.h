// In-memory stand-ins for the printer, the mailbox and the sealer, for tests of the controller
// (no widgets) and of the window.
#pragma once

#include "app/pause_controller.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>
#include <deque>
#include <memory>

namespace vantrel::test {

class FakePrinterQueue final : public PrinterQueue {
public:
    DefaultPrinter defaultPrinter() override {
        // Only the first lookup (the one at start) waits: a stalled spooler at start-up.
        if (holdFirstLookup.exchange(false))
            lookupGate.acquire();
        QMutexLocker lock(&mutex);
        DefaultPrinter found{defaultName, {}};
        if (defaultName.isEmpty())
            found.failure = {
                FailureStep::FindDefaultPrinter, FailureKind::NoDefaultPrinter, {}, {}};
        return found;
    }
    PrinterResult control(const QString& name, PrinterCommand command) override {
        QMutexLocker lock(&mutex);
        commands.push_back({name, command});
        PrinterResult result;
        result.printerName = name;
        if (!failures.empty()) {
            const QString words = failures.front();
            failures.pop_front();
            if (!words.isEmpty()) {
                result.failure = {command == PrinterCommand::Pause ? FailureStep::PausePrinter
                                                                   : FailureStep::ResumePrinter,
                                  FailureKind::SpoolerRefused, name, words};
                return result;
            }
        }
        states[name].condition = command == PrinterCommand::Pause ? QueueCondition::StoppedByUs
                                                                  : QueueCondition::Running;
        return result;
    }
    QueueState queueState(const QString& name) override {
        QMutexLocker lock(&mutex);
        ++stateReads;
        QueueState state = states.value(name); // a queue never touched runs
        if (!states.contains(name))
            state.condition = QueueCondition::Running;
        state.releaseHint = ReleaseHint::CupsEnable;
        return state;
    }

    QMutex mutex;
    QString defaultName = QStringLiteral("FakePrinter");
    // One entry per coming command: the spooler's words of a refusal; empty text = success.
    std::deque<QString> failures;
    std::vector<std::pair<QString, PrinterCommand>> commands;
    QMap<QString, QueueState> states; // by queue name; set by tests, and by pause and resume
    int stateReads = 0;
    std::atomic<bool> holdFirstLookup{false};
    QSemaphore lookupGate;
};

class FakeMailClient final : public MailClient {
public:
    SendResult SendMail(const SmtpRequest& request) override {
        if (holdSend)
            sendGate.acquire();
        QMutexLocker lock(&mutex);
        sent.push_back(request);
        return {sendFailure};
    }
    BaselineResult RcvBaseline(const PopLogin&) override {
        QMutexLocker lock(&mutex);
        BaselineResult listing;
        if (baselineOk) {
            for (const MailboxEntry& entry : mailbox)
                listing.uidls.push_back(entry.uidl);
        } else {
            listing.failure = {FailureStep::ListMailbox,
                               FailureKind::ConnectRefused,
                               QStringLiteral("pop.example.test:995"),
                               {},
                               Remedy::CheckServerAndPort};
        }
        return listing;
    }
    PollResult RcvMail(const PopLogin& login, PauseMailbox& pause) override {
        // Counted on entry, before any gate, so an overlapping poll shows even while held.
        {
            QMutexLocker lock(&mutex);
            ++pollsStarted;
            maxConcurrentPolls = std::max(maxConcurrentPolls, ++concurrentPolls);
        }
        if (holdPoll)
            pollGate.acquire();
        QMutexLocker lock(&mutex);
        polls.push_back(login);
        --concurrentPolls;
        PollResult listing;
        listing.notices = pollNotices;
        listing.failure = pollFailure;
        if (!pollFailure) {
            for (const MailboxEntry& entry : mailbox)
                if (!pause.baseline.contains(entry.uidl))
                    listing.entries.push_back(entry);
        }
        return listing;
    }

    // Lets every held call go, so no worker thread is left hanging when a test fails early.
    // What the polls did so far, read under the lock the worker threads write it with.
    int startedPolls() {
        QMutexLocker lock(&mutex);
        return pollsStarted;
    }
    int mostPollsAtOnce() {
        QMutexLocker lock(&mutex);
        return maxConcurrentPolls;
    }
    void setPollNotices(const MailNotices& notices) {
        QMutexLocker lock(&mutex);
        pollNotices = notices;
    }
    void releaseAll() {
        holdSend = false;
        holdPoll = false;
        sendGate.release(100);
        pollGate.release(100);
    }

    // Without a date: written now, as a fresh reply is.
    void deliver(const QString& from, const QString& subject, const QDateTime& date = {}) {
        QMutexLocker lock(&mutex);
        MailboxEntry entry;
        entry.uidl = QStringLiteral("uid%1").arg(mailbox.size() + 1);
        entry.fromAddress = from;
        entry.subject = subject;
        entry.date = date.isValid() ? date : QDateTime::currentDateTime();
        mailbox.push_back(entry);
    }

    QMutex mutex;
    std::vector<MailboxEntry> mailbox;
    std::vector<SmtpRequest> sent;
    std::vector<PopLogin> polls;
    Failure sendFailure; // none: the request goes out
    Failure pollFailure;
    MailNotices pollNotices;
    bool baselineOk = true;
    std::atomic<bool> holdSend{false};
    std::atomic<bool> holdPoll{false};
    QSemaphore sendGate;
    QSemaphore pollGate;
    int pollsStarted = 0;
    int concurrentPolls = 0;
    int maxConcurrentPolls = 0;
};

// Reversible and recognisable, so tests can see what would have been sealed.
class FakeSealer final : public PasswordSealer {
public:
    bool looksSealed(const QString& line) const override {
        return line.startsWith(QStringLiteral("fake-sealed:"));
    }
    SealResult seal(const QString& password) override {
        return {QStringLiteral("fake-sealed:") + QString::fromLatin1(password.toUtf8().toHex()),
                {}};
    }
    std::optional<QString> unseal(const QString& line) override {
        if (!looksSealed(line))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromHex(line.mid(12).toLatin1()));
    }
};

// The controller's fakes and a directory for its kovel.ini.
struct FakeServices {
    std::shared_ptr<FakePrinterQueue> printer = std::make_shared<FakePrinterQueue>();
    std::shared_ptr<FakeMailClient> mail = std::make_shared<FakeMailClient>();
    std::shared_ptr<FakeSealer> sealer = std::make_shared<FakeSealer>();
    QTemporaryDir dir;

    ControllerBackends controllerBackends(int pollIntervalMs = 10000) const {
        ControllerBackends b;
        b.printer = printer;
        b.mail = mail;
        b.sealer = sealer;
        b.settingsPath = dir.filePath(QStringLiteral("kovel.ini"));
        b.pollIntervalMs = pollIntervalMs;
        return b;
    }
};

} // namespace vantrel::test
