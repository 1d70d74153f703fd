// The pause controller on fakes, without a window: every transition, every failure on the way,
// the polls that must not overlap and the late answers that must be dropped. Links no widgets.
#include "fake_services.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

using State = PauseController::State;

namespace {

// Also the last line of standardFile() and the last of standardTexts(), so a mail delivered from
// this address comes from the one the request was sent to.
const QString kMobile = QStringLiteral("taro.yamada@docomo.ne.jp");
// "Re: " before the subject that the request carries, print_job_resume, so a mail with it counts
// as the phone's answer.
const QString kReplySubject = QStringLiteral("Re: print_job_resume");

// Compared as a whole after a clean pause. Its last line also closes the messages about poll
// notices and about a failed save, which the tests below check.
const QString kWaiting =
    QStringLiteral("プリンタ再開コマンドメールを携帯に送りました。\n"
                   "アプリケーションから印刷を行ってください\n"
                   "携帯で受け取ったメールを返信してください。印刷が行われます\n"
                   "携帯からの返信メール受信待ち.....");
const QString kResumed = QStringLiteral("プリンタを再開しました");

// The five texts stand in the order of the lines of standardFile(); the two must be changed
// together, since the tests compare a load and a save of one against the other. The password is in
// plain form here.
SettingTexts standardTexts() {
    return {QStringLiteral("pop.example.test"), QStringLiteral("smtp.example.test"),
            QStringLiteral("pc@example.test"), QStringLiteral("secret"), kMobile};
}

// What a save of standardTexts() must write, byte for byte, and what a load must turn back into
// them. Each line ends in CRLF, the last one too, and the password is in the fakes' sealed form.
QByteArray standardFile() {
    return QByteArrayLiteral("pop.example.test\r\nsmtp.example.test\r\npc@example.test\r\n"
                             "fake-sealed:736563726574\r\ntaro.yamada@docomo.ne.jp\r\n");
}

// A controller on fakes, with the boxes it reads at each poll and a record of what it said.
struct Rig {
    // The default of 10 seconds keeps the timer from ticking in a short test, so a poll runs only
    // where the test asks for one. A test of the timer itself passes a small interval.
    explicit Rig(int pollIntervalMs = 10000)
        : controller(services.controllerBackends(pollIntervalMs)) {
        // Hands out a copy of the boxes as they are at the moment of the call, so a test can edit
        // them between polls. The lambdas here capture this, so a Rig has to stay where it was
        // built.
        controller.setBoxReader([this] { return boxes; });
        QObject::connect(&controller, &PauseController::stateChanged, &controller,
                         [this](State state) { states.push_back(state); });
        QObject::connect(&controller, &PauseController::message, &controller,
                         [this](const QString& text) { messages.push_back(text); });
        // Only records the text; nothing closes the box. A test with a failed send has to call
        // sendFailureClosed() itself to bring the press to its end.
        QObject::connect(&controller, &PauseController::sendFailed, &controller,
                         [this](const QString& text) { boxes_shown.push_back(text); });
    }
    // The destructor body runs before the members are destroyed, so mail work still held at a gate
    // is let go before the controller is torn down, even when a failed check left the test early.
    ~Rig() { services.mail->releaseAll(); }

    QString settingsPath() const { return services.dir.filePath(QStringLiteral("kovel.ini")); }
    // A missing file and an empty one both give an empty array, so tests that need to know that
    // nothing was saved ask QFile::exists() instead.
    QByteArray file() const {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString lastMessage() const { return messages.empty() ? QString() : messages.back(); }

    // One press, to its end (a refused one ends inside the call).
    void press() {
        // The spy has to exist before the click, because a refused press emits pressFinished
        // inside the call. The count is looked at first for the same reason: wait() sees only
        // later signals and would time out. A failed QVERIFY leaves just this helper; the calling
        // test goes on with the failure recorded.
        QSignalSpy finished(&controller, &PauseController::pressFinished);
        controller.Command1_Click(boxes);
        QVERIFY(finished.count() > 0 || finished.wait(5000));
    }
    // One poll, to its end.
    void poll() {
        // Relies on the result arriving through the event loop after CheckReplies() has returned.
        // If the controller skips the poll, for instance because no pause stands, this fails after
        // five seconds.
        QSignalSpy polled(&controller, &PauseController::pollFinished);
        controller.CheckReplies(boxes);
        QVERIFY(polled.wait(5000));
    }
    // A poll that found the reply, and the resume it started.
    void pollAndResume() {
        // Spied on before the poll starts, since the resume may already be over by the time poll()
        // has seen its own signal.
        QSignalSpy finished(&controller, &PauseController::pressFinished);
        poll();
        QVERIFY(finished.count() > 0 || finished.wait(5000));
    }
    void pause() {
        press();
        QCOMPARE(controller.state(), State::Paused);
    }
    // Reads the list under the fake's mutex, for tests that count while work of the controller may
    // still be going on.
    std::size_t commandCount() {
        QMutexLocker lock(&services.printer->mutex);
        return services.printer->commands.size();
    }

    // Must stay ahead of controller: members are built in this order and the controller is made
    // from services.controllerBackends(). They are destroyed in reverse, so the fakes outlive the
    // controller that uses them.
    FakeServices services;
    PauseController controller;
    SettingTexts boxes = standardTexts();
    std::vector<State> states;
    std::vector<QString> messages;
    std::vector<QString> boxes_shown;
};

// The whole resting state, not just the enum: Running goes with the number -1, with Pause as what
// the next press would send, with no remembered queue and with a stopped timer. It also demands
// that no work is going on, so wait for the end of a press before calling it.
void expectRunning(const PauseController& controller) {
    QCOMPARE(controller.state(), State::Running);
    QCOMPARE(controller.pauseState(), std::int16_t(-1));
    QCOMPARE(controller.pendingCommand(), PrinterCommand::Pause);
    QVERIFY(controller.pausedPrinter().isEmpty());
    QVERIFY(!controller.pollTimer()->isActive());
    QVERIFY(!controller.isBusy());
}

// The counterpart of expectRunning(): the number is 1, the next press would send Resume, and the
// name of the queue is kept for it. The active timer matters, since without it no reply would be
// looked for.
void expectPaused(const PauseController& controller) {
    QCOMPARE(controller.state(), State::Paused);
    QCOMPARE(controller.pauseState(), std::int16_t(1));
    QCOMPARE(controller.pendingCommand(), PrinterCommand::Resume);
    QCOMPARE(controller.pausedPrinter(), QStringLiteral("FakePrinter"));
    QVERIFY(controller.pollTimer()->isActive());
    QVERIFY(!controller.isBusy());
}

} // namespace

// Each test builds its own Rig, so no queue state, mail or settings file carries over from one to
// the next. A slot ending in _data fills the rows for the test of the same name, which then runs
// once per row.
class PauseControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aPauseGoesThroughItsStepsAndAResumeEndsIt() {
        Rig rig;
        rig.writeFile(standardFile());
        QSignalSpy completed(&rig.controller, &PauseController::pauseCompleted);
        QCOMPARE(rig.controller.pollTimer()->interval(), 10000);
        // Differs from the address in the file just written, so the checks below show that both
        // the mail and the save take the text of the box and not the old file.
        rig.boxes[kMobileAddress] = QStringLiteral("hanako@ezweb.ne.jp");
        rig.press();
        expectPaused(rig.controller);
        QCOMPARE(completed.count(), 1);
        // Pausing, then again once the queue is paused (the next command is now a resume).
        QCOMPARE(rig.states, (std::vector<State>{State::Pausing, State::Pausing, State::Paused}));
        QCOMPARE(rig.lastMessage(), kWaiting);
        QCOMPARE(rig.services.printer->commands.size(), std::size_t(1));
        QCOMPARE(rig.services.printer->commands[0].second, PrinterCommand::Pause);
        QCOMPARE(rig.services.mail->sent.size(), std::size_t(1));
        QCOMPARE(rig.services.mail->sent[0].to, QStringLiteral("hanako@ezweb.ne.jp"));
        QCOMPARE(rig.services.mail->sent[0].subject, QStringLiteral("print_job_resume"));
        QCOMPARE(rig.file(), QByteArrayLiteral("pop.example.test\r\nsmtp.example.test\r\n"
                                               "pc@example.test\r\nfake-sealed:736563726574\r\n"
                                               "hanako@ezweb.ne.jp\r\n"));

        // The resume goes to the queue paused, mails nothing and saves nothing.
        const QByteArray saved = rig.file();
        // A box is changed only to catch an unwanted save: if the resume wrote the settings, the
        // file would now hold changed.example.test and the last comparison would fail.
        rig.boxes[kPopServer] = QStringLiteral("changed.example.test");
        rig.states.clear();
        rig.press();
        expectRunning(rig.controller);
        QCOMPARE(rig.states, (std::vector<State>{State::Resuming, State::Running}));
        QCOMPARE(rig.lastMessage(), kResumed);
        QCOMPARE(rig.services.printer->commands.size(), std::size_t(2));
        QCOMPARE(rig.services.printer->commands[1],
                 std::make_pair(QStringLiteral("FakePrinter"), PrinterCommand::Resume));
        QCOMPARE(rig.services.mail->sent.size(), std::size_t(1));
        QCOMPARE(rig.file(), saved);
    }

    // The default changes from FakePrinter to Other between the two presses. The command must
    // still name FakePrinter, and the message gains a second line naming both queues, so the user
    // knows which one was resumed.
    void theResumeGoesToThePausedQueueNotTheDefaultOfNow() {
        Rig rig;
        rig.pause();
        {
            // The braces give the mutex back before the press, whose own calls to the fake printer
            // may need it.
            QMutexLocker lock(&rig.services.printer->mutex);
            rig.services.printer->defaultName = QStringLiteral("Other");
        }
        rig.press();
        expectRunning(rig.controller);
        QCOMPARE(rig.services.printer->commands.back(),
                 std::make_pair(QStringLiteral("FakePrinter"), PrinterCommand::Resume));
        QCOMPARE(rig.lastMessage(),
                 QStringLiteral("プリンタを再開しました\n再開したのは一時停止したプリンタ"
                                "「FakePrinter」です (いまの既定のプリンタは「Other」です)。"));
    }

    // A command that did not reach the queue changes nothing: the state it began in stands.
    void aRefusedPrinterCommandKeepsTheState_data() {
        QTest::addColumn<bool>("resume");
        QTest::newRow("pause") << false;
        QTest::newRow("resume") << true;
    }
    void aRefusedPrinterCommandKeepsTheState() {
        QFETCH(bool, resume);
        Rig rig;
        // The resume row needs a standing pause first. The failure is queued only after it, so it
        // hits the resume and not this pause.
        if (resume)
            rig.pause();
        const QByteArray file = rig.file();
        // One entry fails one command. The press below uses it up, which is why the press at the
        // end of the test succeeds with no further set-up.
        rig.services.printer->failures.push_back(QStringLiteral("lpadmin の権限がありません"));
        rig.press();
        QCOMPARE(rig.lastMessage(),
                 resume
                     ? QStringLiteral("プリンタを再開できませんでした (FakePrinter): 印刷サービス"
                                      "が要求を受け付けませんでした。\n一時停止のままです。ボタ"
                                      "ンか次の受信確認でもう一度試します。\nlpadmin の権限が"
                                      "ありません")
                     : QStringLiteral("プリンタを一時停止できませんでした (FakePrinter): 印刷サー"
                                      "ビスが要求を受け付けませんでした。\n一時停止も携帯へのメ"
                                      "ールもしていません。\nlpadmin の権限がありません"));
        if (resume) {
            expectPaused(rig.controller);
        } else {
            expectRunning(rig.controller);
            QVERIFY(!QFile::exists(rig.settingsPath())); // nothing saved
        }
        // The single mail in the resume row is the request of the pause that came before; the
        // refused press itself sends none in either row.
        QCOMPARE(rig.services.mail->sent.size(), std::size_t(resume ? 1 : 0));
        QCOMPARE(rig.file(), file);
        // The next press tries again.
        rig.press();
        QCOMPARE(rig.controller.state(), resume ? State::Running : State::Paused);
    }

    // The queue gone or held by someone else since the pause: nothing is left to resume.
    void aPauseOverEndsItByButtonOrReply_data() {
        QTest::addColumn<int>("condition");
        QTest::addColumn<bool>("byReply");
        // The column is an int, so the enum is cast here and cast back where the test sets the
        // state.
        const int missing = static_cast<int>(QueueCondition::Missing);
        const int other = static_cast<int>(QueueCondition::StoppedByOther);
        QTest::newRow("gone, button") << missing << false;
        QTest::newRow("gone, reply") << missing << true;
        QTest::newRow("held, button") << other << false;
        QTest::newRow("held, reply") << other << true;
    }
    void aPauseOverEndsItByButtonOrReply() {
        QFETCH(int, condition);
        QFETCH(bool, byReply);
        Rig rig;
        rig.pause();
        {
            QMutexLocker lock(&rig.services.printer->mutex);
            // Replaces the queue's state while the pause stands, so the controller can learn of it
            // only when it comes to resume, by the button or after the reply.
            rig.services.printer->states[QStringLiteral("FakePrinter")] = {
                static_cast<QueueCondition>(condition), QStringLiteral("toner"), {}, {}, {}};
        }
        if (byReply) {
            rig.services.mail->deliver(kMobile, kReplySubject);
            rig.pollAndResume();
        } else {
            rig.press();
        }
        // The pause ends although no Resume was sent: the command count below stays at 1. The
        // message has to name the queue but must not claim that the printer was resumed.
        expectRunning(rig.controller);
        QVERIFY(rig.lastMessage().contains(QStringLiteral("(FakePrinter)")));
        QVERIFY(rig.lastMessage() != kResumed);
        QCOMPARE(rig.commandCount(), std::size_t(1)); // the pause only
        // No pause is left to poll: a tick changes nothing.
        rig.controller.CheckReplies(rig.boxes);
        QVERIFY(!rig.controller.isPolling());
    }

    // The box comes first; the timer and the save wait until it is closed.
    void aFailedSendWaitsForItsBoxThenThePauseStands() {
        Rig rig;
        // Only the mail fails; the printer takes the pause command first. So the test covers the
        // point where the queue is already stopped and the phone knows nothing of it.
        rig.services.mail->sendFailure = {FailureStep::SendRequest, FailureKind::LoginRefused,
                                          QStringLiteral("smtp.example.test:587"),
                                          QStringLiteral("535 5.7.8 no"),
                                          Remedy::CheckAccountAndPassword};
        QSignalSpy finished(&rig.controller, &PauseController::pressFinished);
        QSignalSpy busy(&rig.controller, &PauseController::busyChanged);
        QSignalSpy failed(&rig.controller, &PauseController::sendFailed);
        // Called directly and not through press(), which would wait for pressFinished. That signal
        // comes only after sendFailureClosed().
        rig.controller.Command1_Click(rig.boxes);
        QVERIFY(failed.wait(5000));
        QCOMPARE(rig.boxes_shown,
                 std::vector<QString>{QStringLiteral(
                     "エラー：メールを送信できませんでした (SMTP サーバー smtp.example.test:587): "
                     "ログインを拒否されました。アカウントとパスワードを確認してください。\n"
                     "535 5.7.8 no")});
        QCOMPARE(rig.controller.state(), State::Pausing);
        // isBusy() and the busyChanged signal part ways here: the signal has already said false,
        // while isBusy() stays true because the press is not over until the box is closed.
        QVERIFY(rig.controller.isBusy());
        QVERIFY(!rig.controller.pollTimer()->isActive());
        QVERIFY(!QFile::exists(rig.settingsPath()));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(rig.lastMessage(), kWaiting);
        QCOMPARE(busy.count(), 2); // on for the work, off while the box waits
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        // A poll tick meanwhile does nothing: the press is not over.
        rig.controller.CheckReplies(rig.boxes);
        QVERIFY(!rig.controller.isPolling());

        // The rest of the press runs inside this call: the timer starts, the settings are saved
        // and pressFinished is emitted, so the checks that follow need no wait.
        rig.controller.sendFailureClosed();
        QCOMPARE(finished.count(), 1);
        expectPaused(rig.controller);
        QVERIFY(QFile::exists(rig.settingsPath()));
        QCOMPARE(rig.lastMessage(), QStringLiteral("依頼メールは携帯に送れていません。\n"
                                                   "一時停止中です。ボタンで手動で再開できます。\n"
                                                   "ログインを拒否されました。アカウントとパス"
                                                   "ワードを確認してください。"));
        // A second close, or one with no box, changes nothing.
        rig.controller.sendFailureClosed();
        QCOMPARE(finished.count(), 1);
    }

    void aRefusedPressTouchesNothingAndNamesTheBox_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("empty pop") << kPopServer << QString() << QStringLiteral("「POP」が空です");
        QTest::newRow("space in smtp") << kSmtpServer << QStringLiteral("smtp example")
                                       << QStringLiteral("「SMTP」に空白があります");
        QTest::newRow("no at in mobile")
            << kMobileAddress << QStringLiteral("taro.docomo.ne.jp")
            << QStringLiteral("「携帯アドレス」の「taro.docomo.ne.jp」に「@」がありません");
        QTest::newRow("mobile is the account")
            << kMobileAddress << QStringLiteral("PC@example.test")
            << QStringLiteral("「携帯アドレス」がパソコンの「アカウント」と同じアドレス"
                              "「PC@example.test」です (依頼メールがそのまま再開の返信に"
                              "なってしまいます)");
    }
    void aRefusedPressTouchesNothingAndNamesTheBox() {
        QFETCH(int, box);
        QFETCH(QString, text);
        QFETCH(QString, firstLine);
        Rig rig;
        rig.boxes[static_cast<std::size_t>(box)] = text;
        QSignalSpy focus(&rig.controller, &PauseController::focusBox);
        QSignalSpy started(&rig.controller, &PauseController::pressStarted);
        rig.press();
        expectRunning(rig.controller);
        QCOMPARE(focus.count(), 1);
        QCOMPARE(focus.at(0).at(0).toInt(), box);
        // A refused press is not announced as started and changes no state. Only focusBox, the
        // message and pressFinished come out of it.
        QCOMPARE(started.count(), 0);
        QVERIFY(rig.states.empty());
        // Takes the text up to the first line break, which names the box at fault. The closing
        // line, the same for every row, is checked separately.
        QCOMPARE(rig.lastMessage().section(QChar(u'\n'), 0, 0), firstLine);
        QVERIFY(rig.lastMessage().endsWith(QStringLiteral("一時停止も送信もしていません。")));
        QVERIFY(rig.services.printer->commands.empty());
        QVERIFY(rig.services.mail->sent.empty());
        QVERIFY(!QFile::exists(rig.settingsPath()));
    }

    void aResumeIsNeverRefused() {
        Rig rig;
        rig.pause();
        // Empties all the boxes. A pause would be refused with them, as the row "empty pop" shows,
        // but a resume needs nothing from them and must go through.
        rig.boxes = {};
        rig.press();
        expectRunning(rig.controller);
        QCOMPARE(rig.lastMessage(), kResumed);
    }

    void noSecondPressWhileOneRuns() {
        Rig rig;
        // Holds the request mail at its gate, so the press stays unfinished for as long as the
        // test needs.
        rig.services.mail->holdSend = true;
        QSignalSpy finished(&rig.controller, &PauseController::pressFinished);
        rig.controller.Command1_Click(rig.boxes);
        // Waits until the queue is paused and the next command has turned to Resume, with the
        // state still Pausing. This is where a second press, if accepted, would undo the first.
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller.pendingCommand() == PrinterCommand::Resume, 5000);
        QVERIFY(rig.controller.isBusy());
        rig.controller.Command1_Click(rig.boxes); // would resume, were it taken
        // Nor does a box's close end a press that showed none.
        rig.controller.sendFailureClosed();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(rig.controller.state(), State::Pausing);
        rig.services.mail->sendGate.release();
        QVERIFY(finished.wait(5000));
        // Gives the event loop time to bring out a second press that was wrongly queued; without
        // it the count of 1 could be read too early.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        expectPaused(rig.controller);
        QCOMPARE(rig.commandCount(), std::size_t(1));
    }

    // The timer's tick reads the boxes as they stand then; the phone's reply resumes.
    void theTimerPollsWithTheBoxesOfNowAndTheReplyResumes() {
        // A 20 ms interval lets the real timer tick within the test; no poll is asked for by hand
        // here.
        Rig rig(20);
        rig.pause();
        QCOMPARE(rig.controller.pollTimer()->interval(), 20);
        rig.boxes[kAccount] = QStringLiteral("other@example.test");
        QSignalSpy polled(&rig.controller, &PauseController::pollFinished);
        QVERIFY(polled.wait(5000));
        {
            // The timer is still running, so further polls may be adding to the list while it is
            // read.
            QMutexLocker lock(&rig.services.mail->mutex);
            QCOMPARE(rig.services.mail->polls.back().user, QStringLiteral("other@example.test"));
        }
        rig.services.mail->deliver(kMobile, kReplySubject);
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller.state(), State::Running, 5000);
        // The state turns to Running before the press is fully over. expectRunning() also checks
        // isBusy(), so both have to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller.isBusy(), 5000);
        expectRunning(rig.controller);
        QCOMPARE(rig.lastMessage(), kResumed);
        QCOMPARE(rig.services.printer->commands.back().second, PrinterCommand::Resume);
    }

    // What was in the mailbox before the request is never the reply.
    void aReplyListedBeforeTheRequestDoesNotCount() {
        Rig rig;
        // Sender and subject are those of a real reply. Only its being in the mailbox before the
        // pause tells it apart, so a resume here would mean the earlier listing was ignored.
        rig.services.mail->deliver(kMobile, kReplySubject);
        rig.pause();
        rig.poll();
        expectPaused(rig.controller);
        QCOMPARE(rig.commandCount(), std::size_t(1));
    }

    // No listing before the request: only a reply dated after it counts.
    void aFailedBaselineLeavesTheDateRule() {
        Rig rig;
        rig.services.mail->baselineOk = false;
        // Dated an hour back (-3600 s), before the request. With no listing to go by, the date
        // alone must rule it out, while the mail delivered later in the test, after the request,
        // resumes the printer.
        rig.services.mail->deliver(kMobile, kReplySubject,
                                   QDateTime::currentDateTime().addSecs(-3600));
        rig.pause();
        rig.poll();
        expectPaused(rig.controller);
        rig.services.mail->deliver(kMobile, kReplySubject);
        rig.pollAndResume();
        expectRunning(rig.controller);
    }

    void aFailedPollSaysWhenAndThePauseStands() {
        Rig rig;
        // The clock lambda holds a reference to this variable, so it has to be declared before the
        // controller and outlive it. Changing it moves the controller's time.
        QDateTime now = QDateTime(QDate(2026, 12, 25), QTime(12, 34, 56));
        ControllerBackends backends = rig.services.controllerBackends();
        backends.clock = [&now] { return now; };
        // A second controller on the same fakes, because the clock must be in the backends at
        // construction. The Rig's own controller stays idle, and its record of messages is not
        // used.
        PauseController controller(backends);
        QSignalSpy finished(&controller, &PauseController::pressFinished);
        QSignalSpy said(&controller, &PauseController::message);
        controller.Command1_Click(rig.boxes);
        QVERIFY(finished.wait(5000));
        rig.services.mail->pollFailure = {FailureStep::PollMailbox, FailureKind::ConnectRefused,
                                          QStringLiteral("pop.example.test:995"),
                                          QStringLiteral("Connection refused"),
                                          Remedy::CheckServerAndPort};
        // 12:34:56 plus 10 seconds is 12:35:06, the time that the message must open with. The time
        // of the pause there would mean the clock was not read for the poll.
        now = now.addSecs(10);
        QSignalSpy polled(&controller, &PauseController::pollFinished);
        controller.CheckReplies(rig.boxes);
        QVERIFY(polled.wait(5000));
        QCOMPARE(said.last().at(0).toString(),
                 QStringLiteral("12:35:06 の受信確認: メールボックスを確認できませんでした (POP3 "
                                "サーバー pop.example.test:995): サーバーが接続を拒否しました。"
                                "サーバー名とポート番号を確認してください。\nConnection refused"));
        expectPaused(controller);
    }

    void eachNoticeIsSaidOnceAPause() {
        Rig rig;
        rig.pause();
        // The notice stays set in the fake, so both polls below bring it back. The first adds one
        // message and the second adds none, as it was already said in this pause.
        rig.services.mail->pollNotices = {
            mailNotice(NoticeKind::LacksUidl, QStringLiteral("pop.example.test:995"))};
        const std::size_t before = rig.messages.size();
        rig.poll();
        QCOMPARE(rig.messages.size(), before + 1);
        QCOMPARE(rig.lastMessage(),
                 QStringLiteral("POP サーバー pop.example.test:995 は UIDL コマンドに対応していませ"
                                "ん。一時停止の前からあったメッセージは受信日時 (Date) で見分けます"
                                "\n携帯からの返信メール受信待ち....."));
        rig.poll();
        QCOMPARE(rig.messages.size(), before + 1);
    }

    // A tick while this pause's poll is out is skipped: one poll at a time.
    void pollsNeverOverlap() {
        Rig rig;
        rig.pause();
        rig.services.mail->holdPoll = true;
        QSignalSpy polled(&rig.controller, &PauseController::pollFinished);
        rig.controller.CheckReplies(rig.boxes);
        // Waits until the first poll has really started and is held. Only then do the two further
        // calls, one direct and one through the timer's slot, test the overlap.
        QTRY_COMPARE_WITH_TIMEOUT(rig.services.mail->startedPolls(), 1, 5000);
        QVERIFY(rig.controller.isPolling());
        rig.controller.CheckReplies(rig.boxes);
        rig.controller.Timer1_Timer();
        QTest::qWait(50);
        QCOMPARE(rig.services.mail->startedPolls(), 1);
        rig.services.mail->releaseAll();
        QVERIFY(polled.wait(5000));
        QCOMPARE(rig.services.mail->mostPollsAtOnce(), 1);
        // Once it is back, the next tick polls again.
        rig.poll();
        QCOMPARE(rig.services.mail->startedPolls(), 2);
    }

    // A poll still out when its pause ends, or when the next pause has begun, brings back
    // nothing: no resume, no message.
    void aLatePollResultIsDropped_data() {
        QTest::addColumn<bool>("newPause");
        QTest::newRow("after the resume") << false;
        QTest::newRow("in the next pause") << true;
    }
    void aLatePollResultIsDropped() {
        QFETCH(bool, newPause);
        Rig rig;
        rig.pause();
        rig.services.mail->holdPoll = true;
        rig.controller.CheckReplies(rig.boxes);
        QTRY_COMPARE_WITH_TIMEOUT(rig.services.mail->startedPolls(), 1, 5000);
        // The held poll does not block the button: the press goes through, and expectRunning()
        // finds the controller not busy with that poll still out.
        rig.press(); // resumes by hand
        expectRunning(rig.controller);
        if (newPause) {
            // The new pause starts before the reply is delivered, so the reply is not among the
            // mails listed for it. Only the poll's belonging to the ended pause keeps it from
            // resuming this one.
            rig.press();
            QCOMPARE(rig.controller.state(), State::Paused);
        }
        const std::size_t said = rig.messages.size();
        // The reply lands, and the old poll comes back with it, plus a notice.
        rig.services.mail->deliver(kMobile, kReplySubject);
        rig.services.mail->setPollNotices(
            {mailNotice(NoticeKind::LacksTop, QStringLiteral("x:1"))});
        QSignalSpy polled(&rig.controller, &PauseController::pollFinished);
        rig.services.mail->releaseAll();
        // pollFinished comes even for a poll whose result is dropped, which gives the test
        // something to wait for. The short wait after it leaves time for a wrong resume or message
        // to show.
        QVERIFY(polled.wait(5000));
        QTest::qWait(50);
        QCOMPARE(rig.messages.size(), said);
        // Pause and resume make 2, and the second pause makes 3. A resume from the late poll would
        // add one more.
        QCOMPARE(rig.commandCount(), std::size_t(newPause ? 3 : 2));
        QCOMPARE(rig.controller.state(), newPause ? State::Paused : State::Running);
    }

    // A resume the reply started that the queue refused is tried again by the next poll.
    void aRefusedResumeFromAReplyIsRetriedAtTheNextPoll() {
        Rig rig;
        rig.pause();
        rig.services.mail->deliver(kMobile, kReplySubject);
        // Refuses one command only. The reply is delivered once but must be found again by the
        // second poll, so a refused resume must not mark it as used.
        rig.services.printer->failures.push_back(QStringLiteral("CUPS が応答しません"));
        rig.pollAndResume();
        expectPaused(rig.controller);
        QCOMPARE(rig.lastMessage(),
                 QStringLiteral("プリンタを再開できませんでした (FakePrinter): 印刷サービスが要求を"
                                "受け付けませんでした。\n一時停止のままです。ボタンか次の受信確認"
                                "でもう一度試します。\nCUPS が応答しません"));
        rig.pollAndResume();
        expectRunning(rig.controller);
        // The pause, the refused resume and the one that worked: the fake records a refused
        // command too.
        QCOMPARE(rig.commandCount(), std::size_t(3));
    }

    // The pause stands when the settings cannot be written.
    void aFailedSaveKeepsThePause() {
        Rig rig;
        ControllerBackends backends = rig.services.controllerBackends();
        // The folder "missing" is not created, so writing the file fails while everything before
        // the save succeeds.
        backends.settingsPath = rig.services.dir.filePath(QStringLiteral("missing/kovel.ini"));
        PauseController controller(backends);
        QSignalSpy finished(&controller, &PauseController::pressFinished);
        QSignalSpy said(&controller, &PauseController::message);
        controller.Command1_Click(rig.boxes);
        QVERIFY(finished.wait(5000));
        expectPaused(controller);
        const QString text = said.last().at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("kovel.ini")), qPrintable(text));
        // The message names the file that could not be written and still ends in the waiting line,
        // because the pause goes on and replies are still looked for.
        QVERIFY(text.endsWith(QStringLiteral("\n携帯からの返信メール受信待ち.....")));
        QVERIFY(text != kWaiting);
        QVERIFY(!QFile::exists(backends.settingsPath));
    }

    // A file that could not be read fills no box: the pause that follows saves only what the
    // user typed over it.
    void anUnreadableFileFillsNoBoxAndThePauseSavesTheTypedValues() {
        Rig rig;
        // One byte over the limit is the smallest file that the size check turns away.
        const QByteArray unreadable(kMaxSettingsFileBytes + 1, 'x');
        rig.writeFile(unreadable);
        QSignalSpy said(&rig.controller, &PauseController::message);
        const SettingTexts loaded = rig.controller.LoadSettings();
        QCOMPARE(loaded, SettingTexts{});
        QCOMPARE(said.count(), 1);
        // The press passes rig.boxes, which stand for what the user typed, and not the empty texts
        // just loaded. The save then replaces the oversized file completely.
        rig.press();
        expectPaused(rig.controller);
        QCOMPARE(rig.file(), standardFile());
        QCOMPARE(rig.lastMessage(), kWaiting);
    }

    void theSettingsFileFillsTheBoxes() {
        Rig rig;
        rig.writeFile(standardFile());
        QSignalSpy said(&rig.controller, &PauseController::message);
        // The load direction of the pair: the sealed password comes back in plain form, and a good
        // file is read without any message.
        QCOMPARE(rig.controller.LoadSettings(), standardTexts());
        QCOMPARE(said.count(), 0);
    }

    // Start-up's look at the default printer: a stopped queue is told, unless a press has
    // spoken since.
    void aQueueLeftStoppedIsToldAtStartUnlessAPressCameFirst_data() {
        QTest::addColumn<bool>("pressFirst");
        QTest::newRow("no press") << false;
        QTest::newRow("press first") << true;
    }
    void aQueueLeftStoppedIsToldAtStartUnlessAPressCameFirst() {
        QFETCH(bool, pressFirst);
        Rig rig;
        // The queue is already stopped by this program when the controller first looks, as after a
        // run that ended during a pause.
        rig.services.printer->states[QStringLiteral("FakePrinter")].condition =
            QueueCondition::StoppedByUs;
        // Only the first lookup stops at the gate, and the flag goes back to false once it is
        // there. Waiting for that below makes sure that the start-up lookup is the one held, not
        // the press's.
        rig.services.printer->holdFirstLookup = true;
        QSignalSpy found(&rig.controller, &PauseController::defaultPrinterFound);
        QSignalSpy notice(&rig.controller, &PauseController::noticeAdded);
        QSignalSpy shown(&rig.controller, &PauseController::defaultPrinterShown);
        rig.controller.lookUpDefaultPrinter();
        // The start-up lookup holds the gate; the press's own lookup then goes through.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.services.printer->holdFirstLookup, 5000);
        if (pressFirst)
            rig.press();
        rig.services.printer->lookupGate.release();
        // In both rows the lookup ends with defaultPrinterShown and has reported the name once.
        // Only the notice depends on the press: what the press said is newer and must not be
        // followed by a stale warning.
        QVERIFY(shown.wait(5000));
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("FakePrinter"));
        QCOMPARE(notice.count(), pressFirst ? 0 : 1);
        if (!pressFirst)
            QVERIFY(notice.at(0).at(0).toString().contains(QStringLiteral("FakePrinter")));
    }
};

// Runs on a QCoreApplication, which gives the event loop that the timer and the spies' waits need
// without asking for a display.
QTEST_GUILESS_MAIN(PauseControllerTest)
#include "test_pause_controller.moc"
