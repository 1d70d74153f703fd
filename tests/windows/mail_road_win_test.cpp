// The Windows mail client against the private Dovecot and SMTP server on loopback, under Wine:
// POP3 through OpenSSL (STLS and pop3s, trusting the test CA by SSL_CERT_FILE, then refusing
// the server without it) and SMTP through libcurl and Schannel (STARTTLS and smtps, with the
// test CA added to the user's root store, as an administrator would deploy it).
#include "mail/smtp_pop3_client.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <string>

using namespace vantrel;

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

QString at(const char* portVariable) {
    return env("VANTREL_MAIL_HOST") + u':' + env(portVariable);
}

int delivered(const char* maildirVariable) {
    return static_cast<int>(
        QDir(env(maildirVariable) + QStringLiteral("/new")).entryList(QDir::Files).size());
}

// The test CA into the current user's ROOT store, where Schannel looks.
bool trustTestCaInTheStore() {
    QFile file(env("VANTREL_CA_FILE"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pem = file.readAll();
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return false;
    QByteArray der(static_cast<qsizetype>(size), '\0');
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
        return false;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return false;
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), size,
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added;
}

class MailRoadWin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(env("VANTREL_MAIL_HOST").isEmpty()) << "run through with_servers.py --mail";
        qputenv("SSL_CERT_FILE", QFile::encodeName(env("VANTREL_CA_FILE")));
    }
    SmtpPop3Client client;
};

struct PopCase {
    const char* name;
    const char* scheme;
    const char* port;
};

void PrintTo(const PopCase& c, std::ostream* os) {
    *os << c.name;
}

class PopRoadWin : public MailRoadWin, public ::testing::WithParamInterface<PopCase> {};

TEST_P(PopRoadWin, ListsTheMailboxOverTls) {
    const QString server = QString::fromLatin1(GetParam().scheme) + at(GetParam().port);
    const BaselineResult baseline = client.RcvBaseline(
        {server, QStringLiteral("pc@example.test"), QStringLiteral("pc-secret")});
    EXPECT_TRUE(baseline.ok()) << server.toStdString() << ": kind "
                               << static_cast<int>(baseline.failure.kind) << " "
                               << baseline.failure.detail.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pop3, PopRoadWin,
                         ::testing::Values(PopCase{"Stls", "", "VANTREL_POP3_PORT"},
                                           PopCase{"ImplicitTls", "pop3s://",
                                                   "VANTREL_POP3S_PORT"}),
                         [](const ::testing::TestParamInfo<PopCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

TEST_F(MailRoadWin, AServerOutsideTheTrustedRootsIsRefused) {
    // This user's ROOT store does not hold the test CA for OpenSSL until SSL_CERT_FILE names it.
    qunsetenv("SSL_CERT_FILE");
    const BaselineResult baseline =
        client.RcvBaseline({QStringLiteral("pop3s://") + at("VANTREL_POP3S_PORT"),
                            QStringLiteral("pc@example.test"), QStringLiteral("pc-secret")});
    EXPECT_EQ(baseline.failure.kind, FailureKind::CertificateUntrusted)
        << baseline.failure.detail.toStdString();
}

struct SmtpCase {
    const char* name;
    const char* scheme;
    const char* port;
};

void PrintTo(const SmtpCase& c, std::ostream* os) {
    *os << c.name;
}

class SmtpRoadWin : public MailRoadWin, public ::testing::WithParamInterface<SmtpCase> {};

// By name: libcurl 7.88's Schannel code matches only the certificate's DNS names, never an IP
// address in it, so "127.0.0.1" would be refused where "localhost" (in the test certificate
// too) is accepted.
TEST_P(SmtpRoadWin, SendsTheRequestThroughSchannel) {
    ASSERT_TRUE(trustTestCaInTheStore()) << "cannot add the test CA to the ROOT store";
    const int before = delivered("VANTREL_MAILDIR_PHONE");
    const QString server = QString::fromLatin1(GetParam().scheme) + QStringLiteral("localhost:") +
                           env(GetParam().port);
    const SendResult sent = client.SendMail(
        {server, QStringLiteral("phone@example.test"), QStringLiteral("pc@example.test"),
         QStringLiteral("pc-secret"), QStringLiteral("print_job_resume"),
         QStringLiteral("このメールに返信すると印刷が始まります。")});
    EXPECT_TRUE(sent.ok()) << server.toStdString() << ": kind " << int(sent.failure.kind) << ", "
                           << sent.failure.detail.toStdString();
    EXPECT_EQ(delivered("VANTREL_MAILDIR_PHONE"), before + (sent.ok() ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Smtp, SmtpRoadWin,
                         ::testing::Values(SmtpCase{"StartTls", "", "VANTREL_SMTP_PORT"},
                                           SmtpCase{"ImplicitTls", "smtps://",
                                                    "VANTREL_SMTPS_PORT"}),
                         [](const ::testing::TestParamInfo<SmtpCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

} // namespace
