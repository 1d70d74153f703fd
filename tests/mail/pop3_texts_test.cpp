// Every POP3 failure text: what failed, what to check, and the server's or the library's words
// at the end in one bracket, with the password never shown.
#include "mail/pop3_texts.h"
#include "mail/smtp_exchange.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

namespace vantrel::pop3 {
namespace {

struct TextCase {
    const char* name;
    FailureFacts facts;
    const char* check; // what the user is told to look at
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

MailServer server() {
    MailServer s;
    s.host = s.asciiHost = QStringLiteral("pop.example.jp");
    s.port = 995;
    return s;
}

class FailureTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureTexts, SayWhatToCheckAndEndWithTheDetail) {
    const TextCase& c = GetParam();
    const QString password = QStringLiteral("s3cret-pass");
    FailureFacts facts = c.facts;
    facts.detail = QStringLiteral("library words s3cret-pass");
    const QString text = failureText(server(), facts, password);
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("メールボックスを確認できませんでした (POP サーバー pop.example.jp:995): ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.check))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u']')) << text.toStdString();
    // The raw words come after the Japanese reason and what to check, never in the middle.
    const qsizetype words = text.indexOf(QStringLiteral("library words"));
    EXPECT_GT(words, text.indexOf(QString::fromUtf8(c.check))) << text.toStdString();
    if (!c.facts.serverLine.isEmpty()) {
        const qsizetype server = text.indexOf(QStringLiteral(" [サーバーの応答: -ERR"));
        EXPECT_GT(server, text.indexOf(QString::fromUtf8(c.check))) << text.toStdString();
    }
    EXPECT_FALSE(text.contains(password)) << text.toStdString();
}

FailureFacts transport(Failure failure) {
    return {Problem::Transport, failure, {}, {}};
}

FailureFacts problem(Problem problem, const QByteArray& line = {}) {
    return {problem, Failure::None, {}, line};
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureTexts,
    ::testing::Values(
        TextCase{"Resolve", transport(Failure::Resolve), "名前を確認してください"},
        TextCase{"Connect", transport(Failure::Connect), "「pop3s://pop.example.jp」"},
        TextCase{"ConnectTime", transport(Failure::ConnectTime), "ポート番号"},
        TextCase{"Timeout", transport(Failure::Timeout), "時間内に応答しませんでした"},
        TextCase{"Tls", transport(Failure::Tls), "「pop3://pop.example.jp」"},
        TextCase{"Certificate", transport(Failure::Certificate), "SSL_CERT_FILE"},
        TextCase{"Closed", transport(Failure::Closed), "次の確認でもう一度試します"},
        TextCase{"LineTooLong", transport(Failure::LineTooLong), "長すぎる行"},
        TextCase{"TooLarge", transport(Failure::TooLarge), "大きすぎる"},
        TextCase{"Protocol", transport(Failure::Protocol), "POP3 のものか確認"},
        TextCase{"NoStls", problem(Problem::NoStls, "-ERR no"), "「pop.example.jp:110」"},
        TextCase{"NoSafeLogin", problem(Problem::NoSafeLogin), "パスワードを送れない"},
        TextCase{"LoginRefused", problem(Problem::LoginRefused, "-ERR [AUTH] wrong s3cret-pass"),
                 "アカウント (PC のメールアドレス) とパスワードを確認してください"},
        TextCase{"MailboxInUse", problem(Problem::MailboxInUse, "-ERR [IN-USE] locked"),
                 "別のメールソフトで使用中"},
        TextCase{"LoginDelay", problem(Problem::LoginDelay, "-ERR [LOGIN-DELAY] wait"),
                 "アカウントとパスワードの問題ではありません"},
        TextCase{"ListingRefused", problem(Problem::ListingRefused, "-ERR no"),
                 "POP3 のものか確認"},
        TextCase{"TooManyMessages", problem(Problem::TooManyMessages), "整理してください"},
        TextCase{"BadListing", problem(Problem::BadListing), "管理者に確認"},
        TextCase{"DuplicateIds", problem(Problem::DuplicateIds), "受信日時で"}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

TEST(Notices, NameTheServerAndTheMissingCommand) {
    EXPECT_TRUE(
        lacksUidlNotice(server()).contains(QStringLiteral("UIDL コマンドに対応していません")));
    EXPECT_TRUE(
        lacksTopNotice(server()).contains(QStringLiteral("TOP コマンドに対応していません")));
    const QString skipped =
        skippedMessageNotice(server(), 7, QStringLiteral("ヘッダーが大きすぎる"), "-ERR x");
    EXPECT_TRUE(
        skipped.startsWith(QStringLiteral("POP サーバー pop.example.jp:995 のメッセージ 7 番は"
                                          "ヘッダーが大きすぎるため")))
        << skipped.toStdString();
    EXPECT_TRUE(skipped.endsWith(QStringLiteral("[サーバーの応答: -ERR x]")));
}

// A server that echoes what it was sent: the password (as typed, or in the base64 forms of AUTH
// LOGIN and AUTH PLAIN) placed across the 300-character cut of the server's words, at every
// offset around it. Neither the POP3 text nor the SMTP one may show any of its characters.
TEST(EchoedPassword, NoCharacterOfAnySentFormSurvivesTheCut) {
    const QString password = QStringLiteral("Tr0ub4dor&3-horse-staple");
    const QString user = QStringLiteral("pc@example.jp");
    const QByteArray secret = password.toUtf8();
    const QList<QByteArray> forms{secret, secret.toBase64(),
                                  ('\0' + user.toUtf8() + '\0' + secret).toBase64()};
    MailServer smtp = server();
    smtp.service = MailService::Smtp;
    for (const QByteArray& form : forms) {
        for (qsizetype at = 300 - form.size() - 1; at <= 301; ++at) {
            const QByteArray padding(at - 12, 'x');
            const QByteArray line = "-ERR [AUTH] " + padding + form + " rejected";
            const QString pop =
                failureText(server(), problem(Problem::LoginRefused, line), password, user);
            const QString sent =
                failureDetail("535 " + padding + form + " rejected", {}, password, user);
            for (const QString& text : {pop, sent}) {
                // Any run of four characters of the form is a leak.
                for (qsizetype i = 0; i + 4 <= form.size(); ++i)
                    ASSERT_FALSE(text.contains(QString::fromLatin1(form.mid(i, 4))))
                        << "offset " << at << ": " << text.toStdString();
            }
        }
    }
}

} // namespace
} // namespace vantrel::pop3
