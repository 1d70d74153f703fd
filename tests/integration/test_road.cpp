// The road of one remote release against a private cupsd, Dovecot and SMTP server on loopback
// (and Postfix as the submission server with each real POP3 server the harness runs, replies
// written by a real mail client), with the real backends behind the window (offscreen) and a
// short polling interval.
#include "app/form1.h"
#include "app/messages.h"
#include "hostile_pop3_server.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

using namespace vantrel;

namespace {

const QString kPc = QStringLiteral("pc@example.test");
const QString kPcPassword = QStringLiteral("pc-secret");
const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");
const QString kPhonePassword = QStringLiteral("phone-secret");
const QString kSnailSubject = QStringLiteral("Re: print_job_resume 印刷お願いします");
constexpr int kPollMs = 250;

// Courier cannot be installed beside Dovecot; scripts/install-deps.sh unpacks it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class RoadTest : public QObject {
    Q_OBJECT

    TestEnv env_;
    std::unique_ptr<QTemporaryDir> work_;

    QString iniPath() const { return work_->filePath(QStringLiteral("kovel.ini")); }

    // popsPort: the implicit-TLS port of the POP3 server to poll (Dovecot's when 0).
    void writeSettings(const QString& password = kPcPassword, int smtpPort = 0, int popsPort = 0) {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QStringList lines = {
            QStringLiteral("pop3s://localhost:%1").arg(popsPort != 0 ? popsPort : env_.pop3sPort()),
            QStringLiteral("localhost:%1").arg(smtpPort != 0 ? smtpPort : env_.smtpPort()), kPc,
            password, kPhone};
        for (const QString& line : lines)
            file.write(line.toUtf8() + "\r\n");
    }

    std::unique_ptr<Form1> makeForm() {
        Form1Backends backends = Form1Backends::real();
        backends.settingsPath = iniPath();
        backends.pollIntervalMs = kPollMs;
        return std::make_unique<Form1>(std::move(backends));
    }

    // The requests the phone has received, as raw messages.
    QList<QByteArray> phoneMail() const {
        QList<QByteArray> mails;
        const QDir newDir(env_.maildir(kPhone) + QStringLiteral("/new"));
        for (const QString& name : newDir.entryList(QDir::Files, QDir::Name))
            mails.push_back(readFile(newDir.filePath(name)));
        return mails;
    }

    void pressAndWaitForPause(Form1& form) {
        QSignalSpy paused(&form, &Form1::pauseCompleted);
        QTest::mouseClick(form.Command1, Qt::LeftButton);
        QVERIFY(paused.wait(20000));
        QCOMPARE(form.pauseState(), std::int16_t(1));
    }

    void reply(const QStringList& extra = {}) {
        const ProcessResult result =
            env_.phone(QStringList{QStringLiteral("--phone"), kPhone, QStringLiteral("--password"),
                                   kPhonePassword, QStringLiteral("--reply")} +
                       extra);
        QVERIFY2(result.ok(), qPrintable(result.err + result.out));
    }

    // A reply as a phone's mailer writes it, sent over SMTP alone.
    void sendRawReply() {
        const QString path = work_->filePath(QStringLiteral("reply.eml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("From: " + kPhone.toUtf8() + "\r\nTo: " + kPc.toUtf8() +
                   "\r\nSubject: Re: print_job_resume\r\nDate: " +
                   QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
                   "\r\nMessage-ID: <raw-reply@docomo.ne.jp>\r\n\r\nOK\r\n");
        file.close();
        const ProcessResult result =
            env_.phone({QStringLiteral("--phone"), kPhone, QStringLiteral("--password"),
                        kPhonePassword, QStringLiteral("--send-raw"), path});
        QVERIFY2(result.ok(), qPrintable(result.err + result.out));
    }

    // The phone's answer as a real mail client (s-nail) writes and sends it: through Postfix
    // with STARTTLS and AUTH, From the carrier address unquoted as phones write it, the
    // Japanese subject and body in ISO-2022-JP.
    void replyWithSnail(const QByteArray& inReplyTo) {
        const QString path = work_->filePath(QStringLiteral("snail-reply.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("From: " + kPhone.toUtf8() + "\nTo: " + kPc.toUtf8() +
                   "\nSubject: " + kSnailSubject.toUtf8() + "\nIn-Reply-To: " + inReplyTo +
                   "\n\n印刷してください\n");
        file.close();
        const QString account = QString::fromLatin1(QUrl::toPercentEncoding(kPhone));
        const QStringList args{
            QStringLiteral("-:/"), // no resource files
            QStringLiteral("-Sv15-compat"),
            QStringLiteral("-Sttycharset=utf-8"),
            QStringLiteral("-Ssendcharsets=iso-2022-jp"),
            QStringLiteral("-SDEAD=") + work_->filePath(QStringLiteral("dead.letter")),
            QStringLiteral("-Smta=smtp://%1:%2@localhost:%3")
                .arg(account, QString::fromLatin1(QUrl::toPercentEncoding(kPhonePassword)))
                .arg(env_.postfixSubmissionPort()),
            QStringLiteral("-Ssmtp-use-starttls"),
            QStringLiteral("-Ssmtp-auth=plain"),
            QStringLiteral("-Stls-ca-file=") + env_.caFile(),
            QStringLiteral("-Shostname=phone.docomo.ne.jp"),
            QStringLiteral("-t")};
        QStringList quoted;
        for (const QString& arg : args)
            quoted << u'\'' + arg + u'\'';
        const ProcessResult result =
            env_.run(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec s-nail %1 < '%2'").arg(quoted.join(u' '), path)});
        QVERIFY2(result.ok(), qPrintable(result.err + result.out));
    }

    // The message in an account's Maildir (new/ or, once a POP3 server has seen it, cur/)
    // that answers the given Message-ID.
    QByteArray mailReplyingTo(const QString& address, const QByteArray& messageId) const {
        for (const char* sub : {"/new", "/cur"}) {
            const QDir dir(env_.maildir(address) + QLatin1String(sub));
            for (const QString& name : dir.entryList(QDir::Files)) {
                const QByteArray mail = readFile(dir.filePath(name));
                if (mail.contains("\nIn-Reply-To: ") && mail.contains(messageId))
                    return mail;
            }
        }
        return {};
    }

    // The requests that have arrived in the phone's mailbox, waiting for Postfix to deliver.
    QList<QByteArray> waitForPhoneMail(qsizetype count) const {
        const QDeadlineTimer deadline(15000);
        QList<QByteArray> mails = phoneMail();
        while (mails.size() < count && !deadline.hasExpired()) {
            QTest::qWait(20);
            mails = phoneMail();
        }
        return mails;
    }

    // Lets `count` polls come back (each polls the real mailbox).
    static void waitPolls(Form1& form, int count) {
        QSignalSpy polled(&form, &Form1::pollFinished);
        while (polled.count() < count)
            QVERIFY(polled.wait(20000));
    }

    void expectPrinterPaused(bool paused, const QString& printer = {}) {
        const PrinterStatus status =
            env_.printerStatus(printer.isEmpty() ? env_.printer() : printer);
        QVERIFY2(status.exists, qPrintable(status.text));
        QVERIFY2(status.paused == paused, qPrintable(status.text));
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QStringList args{QStringLiteral("--cups"),    QStringLiteral("--mail"),
                         QStringLiteral("--postfix"), QStringLiteral("--mailutils"),
                         QStringLiteral("--user"),    kPc + QLatin1Char('=') + kPcPassword,
                         QStringLiteral("--user"),    kPhone + QLatin1Char('=') + kPhonePassword};
        if (TestEnv::courierUnpacked())
            args << QStringLiteral("--courier");
        QVERIFY2(env_.start(args, &error), qPrintable(error));
        env_.setClientEnvironment();
    }

    // A send or a poll may still be on its way when the last function ends: the process waits
    // for it, so that what it holds (an OpenSSL session) is freed before the leak check at exit.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(60000); }

    void init() {
        work_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", work_->filePath(QStringLiteral("config")).toUtf8());
        env_.setClientEnvironment(); // a test may have pointed SSL_CERT_FILE elsewhere
        QCOMPARE(env_.command(QStringLiteral("set-default ") + env_.printer()).left(2),
                 QStringLiteral("ok"));
        QCOMPARE(env_.command(QStringLiteral("pop-start")).left(2), QStringLiteral("ok"));
    }

    void theWholeRoad_data() {
        QTest::addColumn<QStringList>("replyOptions");
        QTest::newRow("plain reply") << QStringList();
        QTest::newRow("ISO-2022-JP subject") << QStringList{QStringLiteral("--iso-2022-jp")};
    }
    void theWholeRoad() {
        QFETCH(QStringList, replyOptions);
        writeSettings();
        auto form = makeForm();
        // Asked in the background at start; it comes within a moment from a live cupsd.
        QTRY_COMPARE_WITH_TIMEOUT(form->Label3->text(), env_.printer(), 10000);
        const qsizetype mailsBefore = phoneMail().size();

        pressAndWaitForPause(*form);
        expectPrinterPaused(true);
        QCOMPARE(form->Command1->text(), messages::kResumeCaption);
        QCOMPARE(form->Label7->text(), messages::waitingMessage());

        const QList<QByteArray> mails = phoneMail();
        QCOMPARE(mails.size(), mailsBefore + 1);
        const QByteArray& request = mails.back();
        static const QRegularExpression subject(
            QStringLiteral("\\nSubject: print_job_resume\\r?\\n"));
        QVERIFY2(subject.match(QString::fromUtf8(request)).hasMatch(), request.constData());
        QVERIFY(request.contains("From: pc@example.test"));
        QVERIFY(request.contains("\"taro..yamada.\"@docomo.ne.jp"));
        QVERIFY(request.contains("\nMessage-Id: <") || request.contains("\nMessage-ID: <"));

        // The settings were saved at the pause, with the password sealed.
        const QList<QByteArray> lines = readFile(iniPath()).split('\n');
        QCOMPARE(lines.size(), 6);
        QVERIFY(!lines[3].contains("pc-secret"));
        QVERIFY(lines[3].startsWith("vantrel-sealed:"));

        // A job printed now waits in the paused queue.
        const QByteArray page =
            "road page " + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        QString error;
        QVERIFY2(!env_.submitText(env_.printer(), page, &error).isEmpty(), qPrintable(error));
        waitPolls(*form, 2);
        QVERIFY(!env_.pendingJobs(env_.printer()).isEmpty());
        QVERIFY(!env_.readOutput(env_.printer()).contains(page));

        // The phone answers; the next poll resumes the queue and the job prints.
        reply(replyOptions);
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 20000);
        QVERIFY(env_.waitForOutput(env_.printer(), page));
        expectPrinterPaused(false);
        QCOMPARE(form->Command1->text(), messages::kPauseCaption);
        QCOMPARE(form->Label5->text(), QStringLiteral("1"));
        QCOMPARE(form->Label7->text(), messages::kResumedMessage);
        QVERIFY(!form->Timer1->isActive());
    }

    // Postfix as the submission server (STARTTLS, SASL through Dovecot, strict HELO checks),
    // each real POP3 server in turn on the same mailbox, s-nail as the phone's mail client.
    void theWholeRoadThroughPostfix_data() {
        QTest::addColumn<QString>("popsPortKey");
        QTest::newRow("Dovecot") << QStringLiteral("pop3s_port");
        QTest::newRow("GNU Mailutils pop3d") << QStringLiteral("mailutils_pop3s_port");
        QTest::newRow("Courier") << QStringLiteral("courier_pop3s_port");
    }
    void theWholeRoadThroughPostfix() {
        QFETCH(QString, popsPortKey);
        if (!env_.json().contains(popsPortKey))
            QSKIP("Courier is not unpacked in /opt/vantrel/courier-root "
                  "(scripts/install-deps.sh test does it)");
        const int popsPort = env_.json().value(popsPortKey).toInt();
        QVERIFY(popsPort > 0);
        writeSettings(kPcPassword, env_.postfixSubmissionPort(), popsPort);
        auto form = makeForm();
        const qsizetype mailsBefore = phoneMail().size();

        pressAndWaitForPause(*form);
        expectPrinterPaused(true);
        // No error box: the request went out.
        QVERIFY(form->findChild<QMessageBox*>() == nullptr);
        QCOMPARE(form->Label7->text(), messages::waitingMessage());
        const QList<QByteArray> mails = waitForPhoneMail(mailsBefore + 1);
        QCOMPARE(mails.size(), mailsBefore + 1);
        const QByteArray& request = mails.back();
        QVERIFY2(request.contains("(Postfix) with ESMTPSA"), request.constData());
        QVERIFY2(request.contains("\nTo: \"taro..yamada.\"@docomo.ne.jp\n"), request.constData());
        static const QRegularExpression messageId(QStringLiteral("\nMessage-I[Dd]: (<[^>\n]+>)"));
        const QRegularExpressionMatch id = messageId.match(QString::fromUtf8(request));
        QVERIFY2(id.hasMatch(), request.constData());

        const QByteArray page =
            "postfix road page " + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        QString error;
        QVERIFY2(!env_.submitText(env_.printer(), page, &error).isEmpty(), qPrintable(error));
        waitPolls(*form, 2);
        QCOMPARE(form->pauseState(), std::int16_t(1));
        // Those polls reached this server and logged in: a failed one would say why here.
        QVERIFY2(form->Label7->text() == messages::waitingMessage(),
                 qPrintable(form->Label7->text()));
        QVERIFY(!env_.readOutput(env_.printer()).contains(page));

        replyWithSnail(id.captured(1).toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 20000);
        QVERIFY(env_.waitForOutput(env_.printer(), page));
        expectPrinterPaused(false);
        QCOMPARE(form->Label7->text(), messages::kResumedMessage);
        // What released it is s-nail's reply, its Japanese subject in an encoded word (s-nail
        // labels the ISO-2022-JP text us-ascii) and the In-Reply-To it spoils with a JIS escape.
        const QByteArray replyMail = mailReplyingTo(kPc, id.captured(1).toUtf8());
        static const QRegularExpression encodedSubject(
            QStringLiteral("\\nSubject: Re: print_job_resume\\r?\\n[ \\t]+=\\?[-\\w]+\\?[Bb]\\?"));
        QVERIFY2(replyMail.contains("\nUser-Agent: s-nail") &&
                     encodedSubject.match(QString::fromUtf8(replyMail)).hasMatch(),
                 replyMail.constData());
    }

    // The password Postfix (through Dovecot) refuses: the box says so in Japanese.
    void aRefusedPostfixLoginSaysWhatToCheck() {
        writeSettings(QStringLiteral("wrong-password"), env_.postfixSubmissionPort());
        auto form = makeForm();
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = form->findChild<QMessageBox*>()) != nullptr, 20000);
        const QStringList lines = box->text().split(QChar(u'\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("エラー：メールを送信できませんでした (SMTP サーバー "
                                          "localhost:%1): ログインを拒否されました。アカウントと"
                                          "パスワードを確認してください。")
                               .arg(env_.postfixSubmissionPort()));
        // The server's words on a line of their own.
        QVERIFY2(lines[1].startsWith(QStringLiteral("535 5.7.8")), qPrintable(box->text()));
        QVERIFY(!box->text().contains(QStringLiteral("wrong-password")));
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->Timer1->isActive(), 10000);
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 10000);
    }

    void repliesThatMustNotResume() {
        writeSettings();
        auto form = makeForm();
        // An earlier pause's reply still lies in the mailbox.
        sendRawReply();

        pressAndWaitForPause(*form);
        reply({QStringLiteral("--from"), QStringLiteral("someone@example.test")});
        reply({QStringLiteral("--subject"), QStringLiteral("Re: PRINT_JOB_RESUME")});
        reply(
            {QStringLiteral("--subject"), QStringLiteral("Re: ｐｒｉｎｔ＿ｊｏｂ＿ｒｅｓｕｍｅ")});
        waitPolls(*form, 3);
        QCOMPARE(form->pauseState(), std::int16_t(1));
        expectPrinterPaused(true);

        // The real reply still gets through, so the refusals above were the matcher's doing.
        reply();
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 20000);
        expectPrinterPaused(false);
    }

    void aReplyThatArrivesWhilePopIsDownResumesOnceItIsBack() {
        writeSettings();
        auto form = makeForm();
        pressAndWaitForPause(*form);
        QCOMPARE(env_.command(QStringLiteral("pop-stop")).left(2), QStringLiteral("ok"));
        waitPolls(*form, 1);
        const QString reason = form->Label7->text();
        QVERIFY(reason != messages::waitingMessage());
        QVERIFY(!reason.isEmpty());
        // The phone cannot read its mailbox either, so its mailer answers from what it shows.
        sendRawReply();
        waitPolls(*form, 2);
        QCOMPARE(form->pauseState(), std::int16_t(1));
        QCOMPARE(env_.command(QStringLiteral("pop-start")).left(2), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 20000);
        expectPrinterPaused(false);
    }

    void aRefusedLoginShowsTheBoxAndThePauseGoesOn() {
        writeSettings(QStringLiteral("wrong-password"));
        auto form = makeForm();
        const QByteArray before = readFile(iniPath());
        QSignalSpy paused(form.get(), &Form1::pauseCompleted);
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = form->findChild<QMessageBox*>()) != nullptr, 20000);
        QVERIFY(box->text().startsWith(QStringLiteral("エラー：")));
        QVERIFY(box->text().size() > 4);
        QVERIFY(!box->text().contains(QStringLiteral("wrong-password")));
        QVERIFY(!form->Timer1->isActive());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QVERIFY(paused.count() == 1 || paused.wait(5000));
        QVERIFY(form->Timer1->isActive());
        QVERIFY(readFile(iniPath()) != before); // saved all the same
        QVERIFY2(
            form->Label7->text().startsWith(QStringLiteral("依頼メールは携帯に送れていません")),
            qPrintable(form->Label7->text()));
        expectPrinterPaused(true);

        // The POP server refuses the same password: the reason shows and the tool stays paused.
        waitPolls(*form, 1);
        QVERIFY(form->Label7->text() != messages::waitingMessage());
        QCOMPARE(form->pauseState(), std::int16_t(1));
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 10000);
    }

    // A server without TOP and without UIDL (none of the real ones can be told to drop them):
    // the window says so once in the pause, an old reply stays old by its date, and the fresh
    // reply, read through RETR, releases.
    void aServerWithoutTopOrUidlIsNamedOnceAndTheReplyStillReleases() {
        HostilePop3Server pop;
        QString error;
        QVERIFY2(pop.start(&error), qPrintable(error));
        // One trust store for the harness's SMTP server and the hostile server.
        const QString trust = work_->filePath(QStringLiteral("trust.pem"));
        QFile trustFile(trust);
        QVERIFY(trustFile.open(QIODevice::WriteOnly));
        trustFile.write(readFile(env_.caFile()) + readFile(pop.caFile));
        trustFile.close();
        qputenv("SSL_CERT_FILE", QFile::encodeName(trust));
        auto message = [](const QString& uid, qint64 ageSeconds) {
            return QJsonObject{
                {"uid", uid},
                {"data", QStringLiteral("From: <%1>\nSubject: Re: print_job_resume\nDate: %2\n"
                                        "Message-ID: <%3@docomo.ne.jp>\n\nOK\n")
                             .arg(kPhone,
                                  QDateTime::currentDateTime()
                                      .addSecs(-ageSeconds)
                                      .toString(Qt::RFC2822Date),
                                  uid)}};
        };
        const QJsonObject lacking{
            {"no_top", true}, {"no_uidl", true}, {"capa", QJsonArray{"USER", "SASL PLAIN"}}};
        QJsonObject config = lacking;
        config.insert("messages", QJsonArray{message(QStringLiteral("old-reply"), 2 * 86400)});
        QVERIFY(pop.set(config));

        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (const QString& line :
             {QStringLiteral("pop3s://localhost:%1").arg(pop.tlsPort),
              QStringLiteral("localhost:%1").arg(env_.smtpPort()), kPc, kPcPassword, kPhone})
            file.write(line.toUtf8() + "\r\n");
        file.close();
        auto form = makeForm();
        pressAndWaitForPause(*form);
        waitPolls(*form, 1);
        const QString shown = form->Label7->text();
        QCOMPARE(shown.count(QStringLiteral("TOP コマンドに対応していません")), 1);
        QCOMPARE(shown.count(QStringLiteral("UIDL コマンドに対応していません")), 1);
        QVERIFY2(shown.endsWith(messages::kWaitingLastLine), qPrintable(shown));

        // Later polls of the same pause do not write it again.
        const QString marker = QStringLiteral("marker");
        form->Label7->setText(marker);
        waitPolls(*form, 2);
        QCOMPARE(form->Label7->text(), marker);
        QCOMPARE(form->pauseState(), std::int16_t(1));
        expectPrinterPaused(true);

        config.insert("messages", QJsonArray{message(QStringLiteral("old-reply"), 2 * 86400),
                                             message(QStringLiteral("fresh-reply"), 0)});
        QVERIFY(pop.set(config));
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 20000);
        expectPrinterPaused(false);
        QVERIFY(!pop.verbs().contains(QStringLiteral("TOP")));
    }

    void aPauseThatCupsForbidsSendsNoMail() {
        const QString forbidden = QStringLiteral("forbidden-printer");
        QVERIFY(env_.command(QStringLiteral("add-printer %1 default forbid").arg(forbidden))
                    .startsWith(QStringLiteral("ok")));
        writeSettings();
        auto form = makeForm();
        const qsizetype mailsBefore = phoneMail().size();
        const QByteArray before = readFile(iniPath());
        QSignalSpy finished(form.get(), &Form1::pressFinished);
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QCOMPARE(form->pauseState(), std::int16_t(-1));
        QVERIFY2(form->Label7->text().contains(QStringLiteral("lpadmin")),
                 qPrintable(form->Label7->text()));
        QVERIFY(!form->Timer1->isActive());
        expectPrinterPaused(false, forbidden);
        QTest::qWait(500);
        QCOMPARE(phoneMail().size(), mailsBefore);
        QCOMPARE(readFile(iniPath()), before);
    }

    void aResumeThatFailsStaysPausedAndTheNextPollRetries() {
        writeSettings();
        auto form = makeForm();
        pressAndWaitForPause(*form);
        // The paused queue's policy now lets nobody resume it: the resume is refused.
        const auto policy = [this](const char* name) {
            const ProcessResult r =
                env_.run(QStringLiteral("lpadmin"),
                         {QStringLiteral("-p"), env_.printer(), QStringLiteral("-o"),
                          QStringLiteral("printer-op-policy=%1").arg(QLatin1String(name))});
            return r.ok() ? QString() : r.err;
        };
        QCOMPARE(policy("forbid"), QString());
        const auto restore = qScopeGuard([&policy] { policy("default"); });
        reply();
        QTRY_VERIFY_WITH_TIMEOUT(form->Label7->text().contains(QStringLiteral("lpadmin")), 20000);
        QCOMPARE(form->pauseState(), std::int16_t(1));
        QVERIFY(form->Timer1->isActive());
        expectPrinterPaused(true);
        // Allowed again: a later poll finds the same reply and resumes.
        QCOMPARE(policy("default"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(form->pauseState(), std::int16_t(-1), 20000);
        expectPrinterPaused(false);
    }
};

QTEST_MAIN(RoadTest)
#include "test_road.moc"
