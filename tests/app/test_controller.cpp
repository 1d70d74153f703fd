// The window over the controller under the offscreen platform, on fakes: the press through
// Command1, what Label5, the caption and the message area show, the send-failure box, input
// during a press, start-up and help. The controller's own rules are tested in
// test_pause_controller.cpp.
#include "app/messages.h"
#include "app/press_check.h"
#include "fake_backends.h"
#include "mail/reply_matcher.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace vantrel;
using namespace vantrel::test;

namespace {

const QString kMobile = QStringLiteral("taro..yamada.@docomo.ne.jp");
// What the window shows, written out here rather than taken from the code under test.
const QString kPauseCaption = QStringLiteral("一　時　停　止");
const QString kResumeCaption = QStringLiteral("再       開");
const QString kStartMessage = QStringLiteral("印刷停止ボタンを押した後、印刷を行ってください");
const QString kWaitingLastLine = QStringLiteral("携帯からの返信メール受信待ち.....");
const QString kWaiting =
    QStringLiteral("プリンタ再開コマンドメールを携帯に送りました。\n"
                   "アプリケーションから印刷を行ってください\n"
                   "携帯で受け取ったメールを返信してください。印刷が行われます\n") +
    kWaitingLastLine;

void writeSettings(const FakeSet& set, const QByteArray& bytes) {
    QFile file(set.dir.filePath(QStringLiteral("kovel.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readSettings(const FakeSet& set) {
    QFile file(set.dir.filePath(QStringLiteral("kovel.ini")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray standardSettings() {
    return QByteArrayLiteral(
               "pop.example.test\r\nsmtp.example.test\r\npc@example.test\r\nsecret\r\n") +
           kMobile.toUtf8() + QByteArrayLiteral("\r\n");
}

void press(Form1& form) {
    QSignalSpy finished(&form, &Form1::pressFinished);
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    // A refused press ends within the click itself.
    QVERIFY(finished.count() > 0 || finished.wait(5000));
}

void expectRunning(Form1& form) {
    QCOMPARE(form.pauseState(), std::int16_t(-1));
    QCOMPARE(form.Command1->text(), kPauseCaption);
    QCOMPARE(form.Label5->text(), QStringLiteral("1"));
    QVERIFY(!form.Timer1->isActive());
}

// Paused and no press under way: a poll that wrongly found a reply would have started one.
void expectStillWaiting(Form1& form, const FakeSet& set) {
    QVERIFY(!form.isBusy());
    QCOMPARE(form.pauseState(), std::int16_t(1));
    QVERIFY(form.Timer1->isActive());
    QCOMPARE(set.printer->commands.size(), std::size_t(1));
}

void expectPaused(Form1& form) {
    QCOMPARE(form.pauseState(), std::int16_t(1));
    QCOMPARE(form.Command1->text(), kResumeCaption);
    QCOMPARE(form.Label5->text(), QStringLiteral("2"));
    QVERIFY(form.Timer1->isActive());
    QCOMPARE(form.Timer1->interval(), 10000);
}

// The fake mail client, but the phone answers while the request is being sent: the reply is in
// the mailbox by the time SendMail returns.
class ReplyDuringSend final : public MailClient {
public:
    ReplyDuringSend(std::shared_ptr<FakeMailClient> inner, QDateTime replyDate)
        : inner_(std::move(inner)), replyDate_(std::move(replyDate)) {}
    SendResult SendMail(const SmtpRequest& request) override {
        SendResult result = inner_->SendMail(request);
        inner_->deliver(kMobile, QStringLiteral("Re: print_job_resume"), replyDate_);
        return result;
    }
    BaselineResult RcvBaseline(const PopLogin& login) override {
        return inner_->RcvBaseline(login);
    }
    PollResult RcvMail(const PopLogin& login, PauseMailbox& pause) override {
        return inner_->RcvMail(login, pause);
    }

private:
    std::shared_ptr<FakeMailClient> inner_;
    QDateTime replyDate_;
};

} // namespace

class ControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startUpShowsRunningStateAndSettings() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends());
        expectRunning(form);
        QCOMPARE(form.Timer1->interval(), 10000);
        QCOMPARE(form.Label1->text(), QStringLiteral("プリンタ名"));
        QCOMPARE(form.Label2->text(), QStringLiteral("操作"));
        QVERIFY(form.Label1->alignment() & Qt::AlignRight);
        QVERIFY(form.Label2->alignment() & Qt::AlignRight);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label3->text(), QStringLiteral("FakePrinter"), 5000);
        QCOMPARE(form.Label7->text(),
                 QStringLiteral("印刷停止ボタンを押した後、印刷を行ってください"));
        // The messages name each box by the caption it has on the window.
        for (int box = 0; box < kSettingCount; ++box)
            QCOMPARE(form.Label4[static_cast<std::size_t>(box)]->text(), settingCaption(box));
        QCOMPARE(form.Text1[0]->text(), QStringLiteral("pop.example.test"));
        QCOMPARE(form.Text1[3]->text(), QStringLiteral("secret"));
        QCOMPARE(form.Text1[4]->text(), kMobile);
        QVERIFY(set.printer->commands.empty()); // nothing is sent at start
    }

    void startUpWithoutDefaultPrinterOrSettingsFile() {
        FakeSet set;
        set.printer->defaultName.clear();
        Form1 form(set.backends());
        QSignalSpy shown(&form, &Form1::defaultPrinterShown);
        QVERIFY(shown.wait(5000));
        expectRunning(form);
        QVERIFY(form.Label3->text().isEmpty());
        // Both reasons stand: the missing file and the missing printer.
        QVERIFY(form.Label7->text().contains(QStringLiteral("kovel.ini")));
        QVERIFY(form.Label7->text().contains(QStringLiteral("既定のプリンタが見つかりません")));
        for (QLineEdit* box : form.Text1)
            QVERIFY(box->text().isEmpty());
        QVERIFY(!QFile::exists(set.dir.filePath(QStringLiteral("kovel.ini"))));

        // The first press says there is no default printer and changes nothing.
        const QStringList values =
            QString::fromUtf8(standardSettings()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (int i = 0; i < 5; ++i)
            form.Text1[static_cast<std::size_t>(i)]->setText(values[i]);
        form.Label7->clear();
        press(form);
        expectRunning(form);
        QVERIFY(form.Label7->text().contains(QStringLiteral("既定のプリンタ")));
        QVERIFY(set.mail->sent.empty());
    }

    void pressPausesMailsArmsAndSavesThenSecondPressResumes() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends());
        form.Text1[4]->setText(QStringLiteral("hanako@ezweb.ne.jp")); // typed, not saved

        QSignalSpy paused(&form, &Form1::pauseCompleted);
        press(form);
        QCOMPARE(paused.count(), 1);
        expectPaused(form);
        const QString waiting = form.Label7->text();
        QCOMPARE(waiting.count(QChar(u'\n')), 3);
        QVERIFY(!waiting.contains(QChar(u'\r')) && !waiting.endsWith(QChar(u'\n')));
        QCOMPARE(waiting, kWaiting);
        QVERIFY(waiting.endsWith(QStringLiteral("携帯からの返信メール受信待ち.....")));

        QCOMPARE(set.printer->commands.size(), std::size_t(1));
        QCOMPARE(set.printer->commands[0].first, QStringLiteral("FakePrinter"));
        QCOMPARE(set.printer->commands[0].second, PrinterCommand::Pause);
        QCOMPARE(set.mail->sent.size(), std::size_t(1));
        const SmtpRequest& sent = set.mail->sent[0];
        QCOMPARE(sent.subject, QStringLiteral("print_job_resume"));
        QCOMPARE(sent.server, QStringLiteral("smtp.example.test"));
        QCOMPARE(sent.from, QStringLiteral("pc@example.test"));
        QCOMPARE(sent.to, QStringLiteral("hanako@ezweb.ne.jp"));

        const QByteArray saved = readSettings(set);
        QCOMPARE(saved.count("\r\n"), 5);
        QVERIFY(saved.contains("hanako@ezweb.ne.jp\r\n"));
        QVERIFY(saved.contains("fake-sealed:"));
        QVERIFY(!saved.contains("secret"));

        // Resuming mails nothing and saves nothing.
        form.Text1[0]->setText(QStringLiteral("changed.example.test"));
        press(form);
        expectRunning(form);
        QCOMPARE(form.Label7->text(), QStringLiteral("プリンタを再開しました"));
        QCOMPARE(set.printer->commands.size(), std::size_t(2));
        QCOMPARE(set.printer->commands[1].second, PrinterCommand::Resume);
        QCOMPARE(set.mail->sent.size(), std::size_t(1));
        QCOMPARE(readSettings(set), saved);

        // And it keeps alternating.
        press(form);
        expectPaused(form);
        press(form);
        expectRunning(form);
        QCOMPARE(set.mail->sent.size(), std::size_t(2));
    }

    // Someone else's hold on the default queue: the press touches nothing and mails nothing.
    void aPressOnSomeoneElsesHoldIsRefusedWithItsReason() {
        FakeSet set;
        writeSettings(set, standardSettings());
        set.printer->states[QStringLiteral("FakePrinter")] = {
            QueueCondition::StoppedByOther, QStringLiteral("maintenance: toner"), {}, {}, {}};
        Form1 form(set.backends(20));
        const QByteArray before = readSettings(set);
        press(form);
        expectRunning(form);
        QVERIFY2(form.Label7->text().contains(QStringLiteral("理由: maintenance: toner")),
                 qPrintable(form.Label7->text()));
        QVERIFY(form.Label7->text().contains(QStringLiteral("cupsenable FakePrinter")));
        QVERIFY(set.printer->commands.empty());
        QVERIFY(set.mail->sent.empty());
        QCOMPARE(readSettings(set), before);

        // A state that cannot be read decides nothing either.
        set.printer->states[QStringLiteral("FakePrinter")] = {
            QueueCondition::Unknown,
            {},
            {},
            {},
            {FailureStep::ReadPrinterState,
             FailureKind::TimedOut,
             {},
             QStringLiteral("CUPS が応答しません")}};
        press(form);
        expectRunning(form);
        QVERIFY(form.Label7->text().contains(QStringLiteral("CUPS が応答しません")));
        QVERIFY(set.printer->commands.empty());
        QVERIFY(set.mail->sent.empty());
    }

    // A queue found stopped at start is told: which, since when, whose stop and how to release
    // it. The window starts running; a press on our own earlier pause takes it over.
    void aQueueLeftStoppedIsToldAtStart_data() {
        QTest::addColumn<int>("condition");
        QTest::addColumn<QStringList>("says");
        const QStringList common = {QStringLiteral("「FakePrinter」"), QStringLiteral("2026/12/24"),
                                    QStringLiteral("cupsenable FakePrinter")};
        QTest::newRow("our earlier pause")
            << static_cast<int>(QueueCondition::StoppedByUs)
            << common + QStringList{QStringLiteral("前に Vantrel が一時停止したまま"),
                                    QStringLiteral("「一　時　停　止」で依頼を送り直す")};
        QTest::newRow("someone else's")
            << static_cast<int>(QueueCondition::StoppedByOther)
            << common + QStringList{QStringLiteral("Vantrel 以外"),
                                    QStringLiteral("理由: maintenance: toner")};
        QTest::newRow("running") << static_cast<int>(QueueCondition::Running)
                                 << QStringList{kStartMessage};
    }
    void aQueueLeftStoppedIsToldAtStart() {
        QFETCH(int, condition);
        QFETCH(QStringList, says);
        FakeSet set;
        writeSettings(set, standardSettings());
        const QDateTime since = QDateTime(QDate(2026, 12, 24), QTime(12, 0));
        set.printer->states[QStringLiteral("FakePrinter")] = {
            static_cast<QueueCondition>(condition),
            QStringLiteral("maintenance: toner"),
            since.toUTC(),
            {},
            {}};
        Form1 form(set.backends(20));
        QSignalSpy shown(&form, &Form1::defaultPrinterShown);
        QVERIFY(shown.wait(5000));
        expectRunning(form);
        for (const QString& part : says)
            QVERIFY2(form.Label7->text().contains(part), qPrintable(form.Label7->text()));
        QVERIFY(set.printer->commands.empty()); // nothing is sent at start

        // A press pauses (again) only what is not someone else's, and its reply resumes it.
        press(form);
        if (static_cast<QueueCondition>(condition) == QueueCondition::StoppedByOther) {
            expectRunning(form);
            QVERIFY(set.mail->sent.empty());
            return;
        }
        QCOMPARE(form.pauseState(), std::int16_t(1));
        QCOMPARE(form.Command1->text(), kResumeCaption);
        QCOMPARE(set.mail->sent.size(), std::size_t(1));
        set.mail->deliver(kMobile, QStringLiteral("Re: print_job_resume"));
        QTRY_COMPARE_WITH_TIMEOUT(form.pauseState(), std::int16_t(-1), 5000);
        QCOMPARE(set.printer->commands.back(),
                 std::make_pair(QStringLiteral("FakePrinter"), PrinterCommand::Resume));
    }

    void failedSendShowsTheBoxBeforeTheTimerStartsAndTheSave() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends());
        set.mail->sendFailure = {FailureStep::SendRequest, FailureKind::LoginRefused,
                                 QStringLiteral("smtp.example.test:587"),
                                 QStringLiteral("535 5.7.8 no"), Remedy::CheckAccountAndPassword};
        const QByteArray before = readSettings(set);

        QSignalSpy finished(&form, &Form1::pressFinished);
        QTest::mouseClick(form.Command1, Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = form.findChild<QMessageBox*>()) != nullptr, 5000);
        // A separator after 「エラー」, so it does not read "could not send the error mail".
        QCOMPARE(box->text(),
                 QStringLiteral("エラー：メールを送信できませんでした (SMTP サーバー "
                                "smtp.example.test:587): ログインを拒否されました。アカウントと"
                                "パスワードを確認してください。\n535 5.7.8 no"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->windowTitle(), QCoreApplication::applicationName());
        QVERIFY(!form.Timer1->isActive());
        QCOMPARE(readSettings(set), before);
        QCOMPARE(finished.count(), 0);

        QCOMPARE(form.Label7->text(), kWaiting);  // until the box closes
        QVERIFY(!QApplication::overrideCursor()); // the box waits for the user, not the network

        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        expectPaused(form);
        QVERIFY(readSettings(set) != before);
        // The message area no longer says the request went to the phone.
        const QString text = form.Label7->text();
        // The reason and what to do in one line; the server's words stayed in the box.
        QCOMPARE(text, QStringLiteral("依頼メールは携帯に送れていません。\n"
                                      "一時停止中です。ボタンで手動で再開できます。\n"
                                      "ログインを拒否されました。アカウントとパスワードを確認して"
                                      "ください。"));
    }

    void refusedPressTouchesNothingAndNamesTheBox_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("caption");
        QTest::newRow("empty POP") << 0 << QString() << QStringLiteral("「POP」");
        QTest::newRow("SMTP with a path")
            << 1 << QStringLiteral("smtp.example.test/x") << QStringLiteral("「SMTP」");
        QTest::newRow("blank in the account")
            << 2 << QStringLiteral("pc @example.test") << QStringLiteral("「アカウント」");
        QTest::newRow("control character in the password")
            << 3 << QStringLiteral("sec\tret") << QStringLiteral("「パスワード」");
        QTest::newRow("mobile without @")
            << 4 << QStringLiteral("taro.docomo.ne.jp") << QStringLiteral("「携帯アドレス」");
        QTest::newRow("full-width server")
            << 0 << QStringLiteral("ｐｏｐ.example.test") << QStringLiteral("「POP」");
    }
    void refusedPressTouchesNothingAndNamesTheBox() {
        QFETCH(int, box);
        QFETCH(QString, value);
        QFETCH(QString, caption);
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends(20));
        const QByteArray before = readSettings(set);
        form.Text1[static_cast<std::size_t>(box)]->setText(value);
        press(form);
        expectRunning(form);
        QVERIFY(set.printer->commands.empty());
        QVERIFY(set.mail->sent.empty());
        QCOMPARE(readSettings(set), before);
        const QString text = form.Label7->text();
        QVERIFY2(text.startsWith(caption), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("直して")));
        QVERIFY(text.contains(QStringLiteral("一時停止も送信もしていません")));
        QCOMPARE(form.focusWidget(), form.Text1[static_cast<std::size_t>(box)]);
        QTest::qWait(60); // no poll starts either
        QVERIFY(set.mail->polls.empty());
    }

    void keysAndClicksDuringAPressChangeNothing() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends());
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Command1->setFocus();
        set.mail->holdSend = true;
        const auto release = qScopeGuard([&set] { set.mail->releaseAll(); });
        QSignalSpy finished(&form, &Form1::pressFinished);
        QTest::keyClick(form.Command1, Qt::Key_Space); // pressed from the keyboard
        QTRY_COMPARE(form.Label5->text(), QStringLiteral("2"));
        QVERIFY(form.isBusy());
        // The focus must not have moved into a box.
        for (QLineEdit* box : form.Text1)
            QVERIFY(form.focusWidget() != box);
        // What a user types now goes where the keyboard focus is: nowhere that matters.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("oops"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        // And a click into a box and typing there change nothing either.
        QTest::mouseClick(form.Text1[1], Qt::LeftButton);
        QTest::keyClick(form.Text1[1], Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(form.Text1[1], QStringLiteral("evil.example"));
        QTest::keyClick(form.Text1[1], Qt::Key_Backspace);
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        set.mail->sendGate.release();
        QVERIFY(finished.wait(5000));
        expectPaused(form);
        QVERIFY(!QApplication::overrideCursor());
        // The messages name each box by the caption it has on the window.
        for (int box = 0; box < kSettingCount; ++box)
            QCOMPARE(form.Label4[static_cast<std::size_t>(box)]->text(), settingCaption(box));
        QCOMPARE(form.Text1[0]->text(), QStringLiteral("pop.example.test"));
        QCOMPARE(form.Text1[1]->text(), QStringLiteral("smtp.example.test"));
        QCOMPARE(form.Text1[4]->text(), kMobile);
        QCOMPARE(set.mail->sent.at(0).server, QStringLiteral("smtp.example.test"));
        const QByteArray saved = readSettings(set);
        QVERIFY(saved.startsWith("pop.example.test\r\nsmtp.example.test\r\npc@example.test\r\n"));
        QVERIFY(saved.endsWith(kMobile.toUtf8() + "\r\n"));
        QCOMPARE(form.focusWidget(), form.Command1); // given back to the button
        // After the press the boxes take keys again.
        QTest::keyClicks(form.Text1[1], QStringLiteral("x"));
        QVERIFY(form.Text1[1]->text().endsWith(u'x'));
    }

    void aStalledSpoolerAtStartDoesNotHoldTheWindow() {
        FakeSet set;
        writeSettings(set, standardSettings());
        set.printer->holdFirstLookup = true;
        const auto release = qScopeGuard([&set] { set.printer->lookupGate.release(); });
        Form1 form(set.backends()); // would block here if the lookup ran on this thread
        QSignalSpy shown(&form, &Form1::defaultPrinterShown);
        // The start-up lookup is the one held, not the press's own lookup below.
        QTRY_VERIFY_WITH_TIMEOUT(!set.printer->holdFirstLookup, 5000);
        QVERIFY(form.Label3->text().isEmpty());
        // The messages name each box by the caption it has on the window.
        for (int box = 0; box < kSettingCount; ++box)
            QCOMPARE(form.Label4[static_cast<std::size_t>(box)]->text(), settingCaption(box));
        QCOMPARE(form.Text1[0]->text(), QStringLiteral("pop.example.test"));
        // A press before the answer still works: it looks the printer up itself.
        press(form);
        expectPaused(form);
        QCOMPARE(set.printer->commands.at(0).first, QStringLiteral("FakePrinter"));
        QVERIFY(form.Label3->text().isEmpty());
        set.printer->lookupGate.release();
        QVERIFY(shown.count() > 0 || shown.wait(5000));
        QCOMPARE(form.Label3->text(), QStringLiteral("FakePrinter"));
        QCOMPARE(form.Label7->text(), kWaiting); // the press's text stays
    }

    // The start-up lookup comes back after a press that told the user itself: the press's
    // message stays as it was, not repeated nor overwritten.
    void aLateStartUpLookupKeepsThePresssMessage_data() {
        QTest::addColumn<bool>("noDefault");
        QTest::newRow("no default printer") << true;
        QTest::newRow("someone else's hold") << false;
    }
    void aLateStartUpLookupKeepsThePresssMessage() {
        QFETCH(bool, noDefault);
        FakeSet set;
        writeSettings(set, standardSettings());
        if (noDefault)
            set.printer->defaultName.clear();
        else
            set.printer->states[QStringLiteral("FakePrinter")] = {
                QueueCondition::StoppedByOther, QStringLiteral("maintenance: toner"), {}, {}, {}};
        set.printer->holdFirstLookup = true;
        const auto release = qScopeGuard([&set] { set.printer->lookupGate.release(); });
        Form1 form(set.backends());
        QSignalSpy shown(&form, &Form1::defaultPrinterShown);
        QTRY_VERIFY_WITH_TIMEOUT(!set.printer->holdFirstLookup, 5000);
        press(form);
        expectRunning(form);
        const QString said = form.Label7->text();
        QVERIFY(said != kStartMessage);
        set.printer->lookupGate.release();
        QVERIFY(shown.count() > 0 || shown.wait(5000));
        QCOMPARE(form.Label7->text(), said);
    }

    void noPressIsTakenWhileTheRequestIsSent() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends());
        set.mail->holdSend = true;
        const auto release = qScopeGuard([&set] { set.mail->releaseAll(); });
        QSignalSpy finished(&form, &Form1::pressFinished);
        QTest::mouseClick(form.Command1, Qt::LeftButton);
        QTRY_COMPARE(form.Label5->text(), QStringLiteral("2"));
        QVERIFY(!form.Command1->isEnabled());
        form.Command1_Click(); // a poll's or a second press's attempt is refused
        QTest::qWait(50);
        QCOMPARE(set.printer->commands.size(), std::size_t(1));
        QVERIFY(!form.Timer1->isActive());
        set.mail->sendGate.release();
        QVERIFY(finished.wait(5000));
        expectPaused(form);
        QVERIFY(form.Command1->isEnabled());
    }

    void replyFromThePhoneResumesLikeAPress_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("reply") << kMobile << QStringLiteral("Re: print_job_resume") << true;
        QTest::newRow("keyword inside")
            << kMobile << QStringLiteral("返信 print_job_resume です") << true;
        QTest::newRow("sender in other case")
            << kMobile.toUpper() << QStringLiteral("Re: print_job_resume") << true;
        QTest::newRow("capitals") << kMobile << QStringLiteral("Re: PRINT_JOB_RESUME") << false;
        QTest::newRow("full width")
            << kMobile << QStringLiteral("Re: ｐｒｉｎｔ＿ｊｏｂ＿ｒｅｓｕｍｅ") << false;
        QTest::newRow("other sender") << QStringLiteral("spam@example.test")
                                      << QStringLiteral("Re: print_job_resume") << false;
    }
    void replyFromThePhoneResumesLikeAPress() {
        QFETCH(QString, from);
        QFETCH(QString, subject);
        QFETCH(bool, resumes);
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends(20));
        press(form);
        set.mail->deliver(from, subject);
        QSignalSpy polled(&form, &Form1::pollFinished);
        QVERIFY(polled.wait(5000));
        if (resumes) {
            // The poll hands over to a press, whose printer command runs off this thread too.
            QTRY_COMPARE_WITH_TIMEOUT(form.pauseState(), std::int16_t(-1), 5000);
            expectRunning(form);
            QCOMPARE(form.Label7->text(), QStringLiteral("プリンタを再開しました"));
            QCOMPARE(set.printer->commands.size(), std::size_t(2));
            QCOMPARE(set.printer->commands[1].second, PrinterCommand::Resume);
        } else {
            expectStillWaiting(form, set); // no resume started by that poll
            QVERIFY(polled.wait(5000));    // and again: still waiting
            expectStillWaiting(form, set);
            QCOMPARE(form.Label7->text(), kWaiting);
        }
    }

    // The mailbox is listed before the request goes out: a reply that lands while the request
    // is being sent (a fast phone, a slow SMTP server) is new to this pause and releases it.
    void aReplyLandingWhileTheRequestIsSentReleases() {
        FakeSet set;
        writeSettings(set, standardSettings());
        const QDateTime now = QDateTime(QDate(2026, 12, 22), QTime(10, 0), Qt::UTC);
        Form1Backends backends = set.backends(20);
        backends.clock = [now] { return now; };
        backends.mail = std::make_shared<ReplyDuringSend>(set.mail, now.addSecs(5));
        Form1 form(std::move(backends));
        press(form);
        QTRY_COMPARE_WITH_TIMEOUT(form.pauseState(), std::int16_t(-1), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!form.isBusy(), 5000);
        QCOMPARE(set.printer->commands.size(), std::size_t(2));
        QCOMPARE(set.printer->commands[1].second, PrinterCommand::Resume);
        QCOMPARE(form.Label7->text(), QStringLiteral("プリンタを再開しました"));
    }

    void aTextAnswerGoesToTheMessageAreaWithItsTimeAndStays() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1Backends backends = set.backends(20);
        const QDateTime at = QDateTime(QDate(2026, 12, 22), QTime(12, 34, 56));
        backends.clock = [at] { return at.toUTC(); };
        Form1 form(std::move(backends));
        press(form);
        QSignalSpy polled(&form, &Form1::pollFinished);
        set.mail->pollFailure = {FailureStep::PollMailbox, FailureKind::LoginRefused,
                                 QStringLiteral("pop.example.test:995"),
                                 QStringLiteral("-ERR print_job_resume"),
                                 Remedy::CheckAccountAndPassword};
        QVERIFY(polled.wait(5000));
        const QString failure = QStringLiteral(
            "12:34:56 の受信確認: メールボックスを確認できませんでした (POP3 サーバー "
            "pop.example.test:995): ログインを拒否されました。アカウントとパスワード"
            "を確認してください。\n-ERR print_job_resume");
        QCOMPARE(form.Label7->text(), failure);
        QVERIFY(failure.contains(QStringLiteral("-ERR print_job_resume"))); // the server's words
        expectStillWaiting(form, set); // the keyword in an error text resumes nothing

        set.mail->pollFailure = {};
        set.mail->deliver(QStringLiteral("other@example.test"), QStringLiteral("hello"));
        QVERIFY(polled.wait(5000));
        QCOMPARE(form.Label7->text(), failure);
    }

    // The account's own server (the POP box's host) recorded a failed DMARC check for a reply
    // from the phone's address: no resume, and the message area says why, once per pause.
    void aForgedReplyIsReportedOnceAndResumesNothing() {
        FakeSet set;
        writeSettings(set, standardSettings());
        Form1 form(set.backends(20));
        press(form);
        {
            QMutexLocker lock(&set.mail->mutex);
            MailboxEntry forged;
            forged.uidl = QStringLiteral("forged");
            forged.fromAddress = kMobile;
            forged.subject = QStringLiteral("Re: print_job_resume");
            forged.date = QDateTime::currentDateTime();
            forged.authStamps = {readAuthStamp(
                "pop.example.test; dmarc=fail (p=reject) header.from=docomo.ne.jp", {})};
            set.mail->mailbox.push_back(forged);
        }
        QSignalSpy polled(&form, &Form1::pollFinished);
        QVERIFY(polled.wait(5000));
        expectStillWaiting(form, set);
        QCOMPARE(form.Label7->text(),
                 QStringLiteral("携帯のアドレスから「print_job_resume」が届きましたが、受信サーバ"
                                "ーの送信者認証で成りすましと判定されたため、一時停止のままです。"
                                "携帯から返信し直すか、ボタンで再開してください。\n") +
                     kWaitingLastLine);
        form.Label7->setText(QStringLiteral("marker"));
        QVERIFY(polled.wait(5000));
        expectStillWaiting(form, set);
        QCOMPARE(form.Label7->text(), QStringLiteral("marker"));
        // The phone's own reply after it still releases.
        set.mail->deliver(kMobile, QStringLiteral("Re: print_job_resume"));
        QTRY_COMPARE_WITH_TIMEOUT(form.pauseState(), std::int16_t(-1), 5000);
    }

    void helpOpensThePageEachTimeAndReportsAFailure() {
        FakeSet set;
        Form1 form(set.backends());
        QFile page(set.dir.filePath(QStringLiteral("index.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        form.help->trigger();
        form.help->trigger();
        QCOMPARE(set.help->shown, QStringList({page.fileName(), page.fileName()}));
        set.help->error = {FailureStep::OpenHelp, FailureKind::NoBrowser, page.fileName(),
                           QStringLiteral("no method"), Remedy::OpenHelpByHand};
        form.help->trigger();
        QCOMPARE(form.Label7->text(),
                 QStringLiteral("ヘルプを開けませんでした: 既定のブラウザが見つかりません。\n"
                                "次のファイルをブラウザで開いてください:\n") +
                     page.fileName() + QStringLiteral("\nno method"));
    }

    void exitWhilePausedSavesNothingAndSendsNothing() {
        FakeSet set;
        writeSettings(set, standardSettings());
        auto* form = new Form1(set.backends());
        press(*form);
        const QByteArray saved = readSettings(set);
        form->Text1[0]->setText(QStringLiteral("edited.example.test"));
        form->show();
        form->fend->trigger();
        QVERIFY(!form->isVisible());
        QCOMPARE(set.printer->commands.size(), std::size_t(1));
        QCOMPARE(readSettings(set), saved);
        delete form;
    }
};

QTEST_MAIN(ControllerTest)
#include "test_controller.moc"
