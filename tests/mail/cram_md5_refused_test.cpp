// A real server that offers CRAM-MD5 but keeps only password hashes, so it refuses every
// CRAM-MD5 answer: Dovecot (POP3) and Postfix with SASL through that Dovecot (submission).
// The submission goes on with the next mechanism that is safe over TLS, as mail clients do; the
// POP3 login over TLS starts with PLAIN, so no poll records a refused login; a wrong password is
// reported with the last refusal.
#include "mail/smtp_pop3_client.h"
#include "qt_printers.h"
#include "server_suite.h"
#include "test_env.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

const QString kPc = QStringLiteral("pc@example.test");
const QString kPassword = QStringLiteral("hashed-Secret");
const QString kWrong = QStringLiteral("not-the-Secret");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CramMd5Refused : public ServerSuite<CramMd5Refused> {
public:
    static QStringList serverArguments() {
        return {QStringLiteral("--mail"), QStringLiteral("--postfix"),
                QStringLiteral("--hashed-passwords"), QStringLiteral("--user"),
                kPc + u'=' + kPassword};
    }

protected:
    static SmtpRequest request(const QString& password) {
        return {QStringLiteral("127.0.0.1:%1").arg(env_->postfixSubmissionPort()),
                kPc,
                kPc,
                password,
                QStringLiteral("print_job_resume"),
                QStringLiteral("本文")};
    }
    static PopLogin pop3s(const QString& password) {
        return {QStringLiteral("pop3s://127.0.0.1:%1").arg(env_->pop3sPort()), kPc, password};
    }
    static QByteArray dovecotLog() {
        return readFile(env_->dir() + QStringLiteral("/mail/dovecot/dovecot.log"));
    }

    SmtpPop3Client client_{SmtpPop3Options{5, 20}};
};

TEST_F(CramMd5Refused, SubmissionGoesOnWithPlain) {
    const SendResult sent = client_.SendMail(request(kPassword));
    ASSERT_TRUE(sent.ok()) << ::testing::PrintToString(sent.failure);
    // libcurl's own choice (CRAM-MD5) on the first connection, PLAIN on the second.
    EXPECT_EQ(client_.lastCounters().connections, 2);
    const QByteArray log = readFile(env_->postfixLog());
    EXPECT_TRUE(log.contains("SASL CRAM-MD5 authentication failed")) << log.right(2000).data();
    EXPECT_TRUE(log.contains("sasl_method=PLAIN")) << log.right(2000).data();
}

TEST_F(CramMd5Refused, Pop3OverTlsLogsInWithPlainAndRecordsNoRefusal) {
    const qsizetype logBefore = dovecotLog().size();
    for (int poll = 0; poll < 3; ++poll) {
        const BaselineResult listing = client_.RcvBaseline(pop3s(kPassword));
        ASSERT_TRUE(listing.ok()) << listing.failure;
    }
    // Dovecot's log of these logins: PLAIN each time, and no CRAM-MD5 refused for the stored
    // hash (each of which a lockout tool would count as a failed login).
    const QString log = QString::fromUtf8(dovecotLog().mid(logBefore));
    static const QRegularExpression plainLogin(
        QStringLiteral("pop3-login: Info: Login: user=<pc@example.test>, method=PLAIN,"));
    EXPECT_EQ(log.count(plainLogin), 3) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Requested CRAM-MD5 scheme"))) << log.toStdString();
}

TEST_F(CramMd5Refused, WrongPasswordReportsTheLastRefusal) {
    const SendResult sent = client_.SendMail(request(kWrong));
    EXPECT_EQ(sent.failure.kind, FailureKind::LoginRefused)
        << ::testing::PrintToString(sent.failure);
    EXPECT_EQ(sent.failure.remedy, Remedy::CheckAccountAndPassword);
    EXPECT_TRUE(sent.failure.detail.startsWith(QStringLiteral("535 5.7.8")))
        << sent.failure.detail.toStdString();
    EXPECT_FALSE(sent.failure.detail.contains(kWrong));

    const BaselineResult listing = client_.RcvBaseline(pop3s(kWrong));
    EXPECT_FALSE(listing.ok());
    EXPECT_EQ(listing.failure.kind, FailureKind::LoginRefused) << listing.failure;
    EXPECT_TRUE(listing.failure.detail.startsWith(QStringLiteral("-ERR [AUTH]")))
        << listing.failure;
    EXPECT_FALSE(listing.failure.detail.contains(kWrong));
}

} // namespace
} // namespace vantrel
