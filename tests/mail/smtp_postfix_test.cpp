// SendMail against a real Postfix (submission with STARTTLS and SASL through Dovecot, SMTPS,
// strict HELO checks) that tests/support starts privately on loopback.
#include "mail/smtp_pop3_client.h"
#include "qt_printers.h"
#include "server_suite.h"
#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

const QString kPc = QStringLiteral("pc@example.test");
const QString kPcPassword = QStringLiteral("pc-secret");
const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");
const QString kPhonePassword = QStringLiteral("ph0ne-secret");

QStringList maildirFiles(const QString& maildir) {
    QStringList files;
    for (const char* sub : {"new", "cur"}) {
        const QDir dir(maildir + u'/' + QLatin1String(sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            files.append(dir.filePath(name));
    }
    return files;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The header block of a delivered message, unfolded, with LF line ends.
QByteArray headerBlock(const QByteArray& message) {
    QByteArray head = message.left(message.indexOf("\n\n"));
    head.replace("\r\n", "\n").replace("\n ", " ").replace("\n\t", " ");
    return head;
}

// What our EHLO must say here: the machine's name when it is fully qualified, else the
// address literal of our end of the loopback connection.
QString expectedGreetingName() {
    const QString name = QSysInfo::machineHostName();
    static const QRegularExpression fqdn(
        QStringLiteral("^(?:[A-Za-z0-9-]+\\.)+[A-Za-z][A-Za-z0-9-]*$"));
    return fqdn.match(name).hasMatch() ? name : QStringLiteral("[127.0.0.1]");
}

class PostfixTest : public ServerSuite<PostfixTest> {
public:
    static QStringList serverArguments() {
        return {QStringLiteral("--mail"), QStringLiteral("--postfix"),
                QStringLiteral("--user"), kPc + u'=' + kPcPassword,
                QStringLiteral("--user"), kPhone + u'=' + kPhonePassword};
    }

protected:
    static QString at(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }
    static QString submission() { return at(env_->postfixSubmissionPort()); }

    static SmtpRequest request(const QString& server, const QString& password = kPcPassword,
                               const QString& from = kPc, const QString& to = kPhone) {
        return {server,
                to,
                from,
                password,
                QStringLiteral("print_job_resume"),
                QStringLiteral("このメールに返信すると印刷が始まります。")};
    }

    // Postfix delivers after it has answered: wait (bounded) for the new file.
    static QString waitForNewMail(const QString& address, const QStringList& before) {
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            for (const QString& file : maildirFiles(env_->maildir(address)))
                if (!before.contains(file))
                    return file;
            QThread::msleep(20);
        }
        return {};
    }

    static constexpr int kConnectSeconds = 5;
    static constexpr int kExchangeSeconds = 30;
    SmtpPop3Client client_{SmtpPop3Options{kConnectSeconds, kExchangeSeconds}};
};

// STARTTLS, AUTH through Dovecot, an EHLO name the FQDN check takes, the carrier address
// quoted in To and in RCPT TO, and delivery into the Maildir the phone reads over POP3.
TEST_F(PostfixTest, SubmissionWithStartTlsDeliversIntoThePhonesMailbox) {
    const QStringList before = maildirFiles(env_->maildir(kPhone));
    const SendResult sent = client_.SendMail(request(submission()));
    ASSERT_TRUE(sent.ok()) << ::testing::PrintToString(sent.failure);
    const QString file = waitForNewMail(kPhone, before);
    ASSERT_FALSE(file.isEmpty()) << readFile(env_->postfixLog()).right(2000).toStdString();
    const QByteArray head = headerBlock(readFile(file));
    EXPECT_TRUE(head.contains("\nTo: \"taro..yamada.\"@docomo.ne.jp\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("\nSubject: print_job_resume\n")) << head.toStdString();
    // Postfix records the greeting name and that TLS and AUTH were used.
    const QByteArray received =
        "Received: from " + expectedGreetingName().toUtf8() + " (unknown [127.0.0.1])";
    EXPECT_TRUE(head.contains(received)) << head.toStdString();
    EXPECT_TRUE(head.contains("with ESMTPSA")) << head.toStdString(); // TLS and AUTH
    const QByteArray log = readFile(env_->postfixLog());
    EXPECT_TRUE(log.contains("sasl_username=pc@example.test")) << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains("to=<\"taro..yamada.\"@docomo.ne.jp>, relay=virtual"))
        << log.right(2000).toStdString();
}

TEST_F(PostfixTest, SmtpsDeliversToo) {
    const QStringList before = maildirFiles(env_->maildir(kPhone));
    const SendResult sent =
        client_.SendMail(request(QStringLiteral("smtps://") + at(env_->postfixSmtpsPort())));
    ASSERT_TRUE(sent.ok()) << ::testing::PrintToString(sent.failure);
    EXPECT_FALSE(waitForNewMail(kPhone, before).isEmpty());
}

// The phone's own account as the sender: AUTH as the carrier address, MAIL FROM quoted.
TEST_F(PostfixTest, CarrierAccountSendsWithAQuotedEnvelopeSender) {
    const QStringList before = maildirFiles(env_->maildir(kPc));
    const SendResult sent = client_.SendMail(request(submission(), kPhonePassword, kPhone, kPc));
    ASSERT_TRUE(sent.ok()) << ::testing::PrintToString(sent.failure);
    const QString file = waitForNewMail(kPc, before);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray head = headerBlock(readFile(file));
    EXPECT_TRUE(head.contains("Return-Path: <\"taro..yamada.\"@docomo.ne.jp>"))
        << head.toStdString();
    EXPECT_TRUE(head.contains("\nFrom: \"taro..yamada.\"@docomo.ne.jp\n")) << head.toStdString();
}

TEST_F(PostfixTest, WrongPasswordSaysWhatToCheckAndKeepsTheServersWords) {
    const QString wrong = QStringLiteral("not-the-Pa55word");
    const SendResult sent = client_.SendMail(request(submission(), wrong));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.failure.step, FailureStep::SendRequest);
    EXPECT_EQ(sent.failure.kind, FailureKind::LoginRefused);
    EXPECT_EQ(sent.failure.remedy, Remedy::CheckAccountAndPassword);
    EXPECT_EQ(sent.failure.place, submission());
    EXPECT_TRUE(sent.failure.detail.startsWith(QStringLiteral("535 5.7.8")))
        << ::testing::PrintToString(sent.failure);
    EXPECT_FALSE(sent.failure.detail.contains(wrong));
    // PLAIN and LOGIN were both tried (libcurl's choice, then the other), each refused.
    EXPECT_EQ(client_.lastCounters().connections, 2);
}

// A pasted 60,000-character password does not fit the AUTH command libcurl builds: the reason
// says the password is too long for the login, not that memory ran out, and never shows it.
TEST_F(PostfixTest, APasswordTooLongForTheLoginCommandSaysSo) {
    const QString pasted(60000, u'x');
    const SendResult sent = client_.SendMail(request(submission(), pasted));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.failure.kind, FailureKind::PasswordTooLong)
        << ::testing::PrintToString(sent.failure);
    EXPECT_EQ(sent.failure.number, 60000);
    EXPECT_FALSE(sent.failure.detail.contains(QString(40, u'x')))
        << "no part of the password is shown";
}

TEST_F(PostfixTest, UnknownRecipientIsARecipientRefusal) {
    const SendResult sent = client_.SendMail(
        request(submission(), kPcPassword, kPc, QStringLiteral("nobody@docomo.ne.jp")));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.failure.kind, FailureKind::RecipientRefused);
    EXPECT_EQ(sent.failure.remedy, Remedy::CheckMobileAddress);
    EXPECT_TRUE(sent.failure.detail.startsWith(QStringLiteral("550 5.1.1")))
        << ::testing::PrintToString(sent.failure);
}

// Postfix answers a refused greeting name only at RCPT: the user must read that the greeting
// was refused, not the phone's address.
TEST_F(PostfixTest, RefusedGreetingNameIsNamedAsSuch) {
    const SendResult sent = client_.SendMail(request(at(env_->postfixHeloRefusingPort())));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.failure.kind, FailureKind::GreetingRefused)
        << ::testing::PrintToString(sent.failure);
    // The name we greeted with, then the server's words.
    EXPECT_TRUE(
        sent.failure.detail.startsWith(QStringLiteral("EHLO %1: ").arg(expectedGreetingName())))
        << ::testing::PrintToString(sent.failure);
    EXPECT_TRUE(sent.failure.detail.contains(QStringLiteral("Helo command rejected")))
        << ::testing::PrintToString(sent.failure);
}

// Behind postscreen the greeting comes only after its pregreet wait, longer than the connect
// limit: the connect limit is for the TCP connect, the greeting has its own time.
TEST_F(PostfixTest, SlowGreetingIsWaitedForPastTheConnectLimit) {
    const int greetingSeconds = env_->json().value("postfix_slow_greeting_seconds").toInt();
    ASSERT_GT(greetingSeconds, kConnectSeconds);
    ASSERT_LT(greetingSeconds + 5, kExchangeSeconds);
    const QStringList before = maildirFiles(env_->maildir(kPhone));
    const SendResult sent =
        client_.SendMail(request(at(env_->json().value("postfix_slow_greeting_port").toInt())));
    ASSERT_TRUE(sent.ok()) << ::testing::PrintToString(sent.failure);
    EXPECT_FALSE(waitForNewMail(kPhone, before).isEmpty());
    const QByteArray log = readFile(env_->postfixLog());
    // postscreen held this connection for its whole pregreet test, then handed it on.
    EXPECT_TRUE(log.contains("postfix/postscreen") && log.contains("PASS NEW [127.0.0.1]"))
        << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains("postfix/slowgreeting/smtpd")) << log.right(2000).toStdString();
}

// smtps:// on the STARTTLS port: the TLS handshake meets a plain greeting.
TEST_F(PostfixTest, ImplicitTlsOnTheStartTlsPortPointsAtTheForm) {
    const SendResult sent = client_.SendMail(request(QStringLiteral("smtps://") + submission()));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.failure.kind, FailureKind::TlsFailed) << ::testing::PrintToString(sent.failure);
    EXPECT_EQ(sent.failure.remedy, Remedy::DropImplicitTlsForm);
}

} // namespace
} // namespace vantrel
