// In-memory stand-ins for the window's backends, for tests of the window's own logic.
#pragma once

#include "app/form1.h"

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
        return {defaultName,
                defaultName.isEmpty() ? QStringLiteral("既定のプリンタがありません") : QString()};
    }
    PrinterResult control(const QString& name, PrinterCommand command) override {
        QMutexLocker lock(&mutex);
        commands.push_back({name, command});
        if (!failures.empty()) {
            QString reason = failures.front();
            failures.pop_front();
            if (!reason.isEmpty())
                return {false, name, reason, false, {}};
        }
        states[name].condition = command == PrinterCommand::Pause ? QueueCondition::StoppedByUs
                                                                  : QueueCondition::Running;
        return {true, name, {}, false, {}};
    }
    QueueState queueState(const QString& name) override {
        QMutexLocker lock(&mutex);
        ++stateReads;
        QueueState state = states.value(name); // a queue never touched runs
        if (!states.contains(name))
            state.condition = QueueCondition::Running;
        state.releaseHint = QStringLiteral("cupsenable %1").arg(name);
        return state;
    }

    QMutex mutex;
    QString defaultName = QStringLiteral("FakePrinter");
    std::deque<QString> failures; // one entry per coming command; empty text = success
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
        listing.ok = baselineOk;
        if (baselineOk) {
            for (const MailboxEntry& entry : mailbox)
                listing.uidls.push_back(entry.uidl);
        } else {
            listing.error = QStringLiteral("POP サーバーに接続できません");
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
        if (!pollError.isEmpty()) {
            listing.error = pollError;
        } else {
            listing.ok = true;
            for (const MailboxEntry& entry : mailbox)
                if (!pause.baseline.contains(entry.uidl))
                    listing.entries.push_back(entry);
        }
        return listing;
    }

    // Lets every held call go, so no worker thread is left hanging when a test fails early.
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
    QString pollError;
    QStringList pollNotices;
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
        return {true,
                QStringLiteral("fake-sealed:") + QString::fromLatin1(password.toUtf8().toHex()),
                {}};
    }
    std::optional<QString> unseal(const QString& line) override {
        if (!looksSealed(line))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromHex(line.mid(12).toLatin1()));
    }
};

// Answers at once, before showPage returns, unless held; a held answer goes out by answer().
class FakeHelpViewer final : public HelpViewer {
public:
    void showPage(const QString& path, QObject* context, Done done) override {
        shown.push_back(path);
        if (hold) {
            pending.push_back({QPointer<QObject>(context), std::move(done)});
            return;
        }
        done(error);
    }
    // Answers the oldest held request, if the one who asked is still there.
    void answer(const QString& problem) {
        if (pending.empty())
            return;
        auto [context, done] = std::move(pending.front());
        pending.pop_front();
        if (context)
            done(problem);
    }
    QStringList shown;
    QString error;
    bool hold = false;
    std::deque<std::pair<QPointer<QObject>, Done>> pending;
};

struct FakeSet {
    std::shared_ptr<FakePrinterQueue> printer = std::make_shared<FakePrinterQueue>();
    std::shared_ptr<FakeMailClient> mail = std::make_shared<FakeMailClient>();
    std::shared_ptr<FakeSealer> sealer = std::make_shared<FakeSealer>();
    std::shared_ptr<FakeHelpViewer> help = std::make_shared<FakeHelpViewer>();
    QTemporaryDir dir;

    Form1Backends backends(int pollIntervalMs = 10000) const {
        Form1Backends b;
        b.printer = printer;
        b.mail = mail;
        b.sealer = sealer;
        b.help = help;
        b.settingsPath = dir.filePath(QStringLiteral("kovel.ini"));
        b.applicationDirectory = dir.path();
        b.helpDataDirectories = {dir.filePath(QStringLiteral("share"))};
        b.pollIntervalMs = pollIntervalMs;
        return b;
    }
};

// Backends for tests that only need a window to exist.
inline Form1Backends fakeBackends() {
    static FakeSet set;
    return set.backends();
}

} // namespace vantrel::test
