// The server's words as a failure or a notice carries them: scrubbed of every form of the
// password that went to the server, before the cut.
#include "mail/pop3_conversation.h"
#include "mail/smtp_exchange.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

namespace vantrel::pop3 {
namespace {

MailServer server() {
    MailServer s;
    s.host = s.asciiHost = QStringLiteral("pop.example.jp");
    s.port = 995;
    return s;
}

// A server that echoes what it was sent: the password (as typed, or in the base64 forms of AUTH
// LOGIN and AUTH PLAIN) placed across the 300-character cut of the server's words, at every
// offset around it. Neither the POP3 failure's words nor the SMTP text may show any of them.
TEST(EchoedPassword, NoCharacterOfAnySentFormSurvivesTheCut) {
    const QString password = QStringLiteral("Tr0ub4dor&3-horse-staple");
    const QString user = QStringLiteral("pc@example.jp");
    const QByteArray secret = password.toUtf8();
    const QList<QByteArray> forms{secret, secret.toBase64(),
                                  ('\0' + user.toUtf8() + '\0' + secret).toBase64()};
    for (const QByteArray& form : forms) {
        for (qsizetype at = 300 - form.size() - 1; at <= 301; ++at) {
            const QByteArray padding(at - 12, 'x');
            const QByteArray line = "-ERR [AUTH] " + padding + form + " rejected";
            Conversation conversation(server(), PopLogin{{}, user, password}, {});
            conversation.problem(FailureKind::LoginRefused, Remedy::CheckAccountAndPassword, line);
            const QString pop = conversation.failure(FailureStep::PollMailbox).detail;
            ASSERT_TRUE(pop.startsWith(QStringLiteral("-ERR [AUTH] x"))) << pop.toStdString();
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
