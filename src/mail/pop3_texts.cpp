// The Japanese texts of the POP3 side.
#include "pop3_texts.h"

#include "secret_scrub.h"

#include <QStringList>

namespace vantrel::pop3 {

// Builds the sentences the user reads when a mailbox check fails or has to work differently.
// failureText() joins a fixed opening, the server's display form and the advice that reason()
// picks for the problem, then adds the server's and the library's words in brackets, scrubbed of
// the password and cut. The notice functions each fill one template from their arguments. Nothing
// here keeps state between calls, so repeating or holding back a notice is up to the caller.
const QString kListFailed = QStringLiteral("メールボックスを確認できませんでした");
const QString kAccountLabel = QStringLiteral("アカウント (PC のメールアドレス)");

namespace {

// The single arg() fills all three %1 markers with the same host. An IPv6 host gets brackets
// first, so that its own colons stay apart from the one before the port in "%1:110".
QString forms(const MailServer& server) {
    const QString host = server.ipv6 ? QStringLiteral("[%1]").arg(server.host) : server.host;
    return QStringLiteral("TLS のポート (通常 995) なら「pop3s://%1」、STLS のポート (通常 110) "
                          "なら「%1:110」、暗号化しないサーバーなら「pop3://%1」の形で指定します")
        .arg(host);
}

// Only Connect and Tls append forms(), because a wrong port or a wrong scheme can show up as
// either of them.
QString transportReason(const MailServer& server, Failure failure) {
    switch (failure) {
    case Failure::Resolve:
        return QStringLiteral("サーバー名が見つかりません。POP サーバーの名前を確認してください");
    case Failure::Connect:
        return QStringLiteral("サーバーに接続できません。POP サーバーの名前とポート番号を確認して"
                              "ください (") +
               forms(server) + u')';
    case Failure::ConnectTime:
        return QStringLiteral("サーバーに接続できません (時間内に接続できませんでした)。POP "
                              "サーバーの名前とポート番号、ネットワークを確認してください");
    case Failure::Timeout:
        return QStringLiteral("サーバーが時間内に応答しませんでした。続くときはサーバーの状態を"
                              "確認してください");
    case Failure::Tls:
        return QStringLiteral("暗号化 (TLS) 接続を確立できません。ポート番号と形式を確認してくだ"
                              "さい (") +
               forms(server) + u')';
    case Failure::Certificate:
        return QStringLiteral("サーバーの証明書を確認できません (信頼できない証明書か、期限切れ"
                              "か、サーバー名が証明書と一致しません)。POP サーバーの名前を証明書"
                              "にある名前で入力しているか確認してください (信頼する証明書の一覧は "
                              "SSL_CERT_FILE / SSL_CERT_DIR で指定できます)");
    case Failure::Closed:
        return QStringLiteral("通信が途中で切れました (サーバーが応答の途中で接続を閉じました)。"
                              "次の確認でもう一度試します");
    case Failure::LineTooLong:
        return QStringLiteral("サーバーの応答に長すぎる行があり、読み取れません");
    case Failure::TooLarge:
        return QStringLiteral("サーバーの応答が大きすぎるため、読み取りをやめました");
    case Failure::Protocol:
        return QStringLiteral("サーバーの応答が POP3 の形式ではありません。ポート番号が POP3 の"
                              "ものか確認してください");
    case Failure::Refused:
        return QStringLiteral("サーバーがコマンドを受け付けませんでした");
    // A default FailureFacts is Problem::Transport with Failure::None, so it ends here and gets
    // the general sentence after the switch.
    case Failure::None:
        break;
    }
    return QStringLiteral("通信に失敗しました");
}

// Only Transport looks at facts.failure and only LoginDelay at facts.delaySeconds; for the other
// problems these fields have no effect on the text.
QString reason(const MailServer& server, const FailureFacts& facts) {
    switch (facts.problem) {
    case Problem::Transport:
        return transportReason(server, facts.failure);
    case Problem::NoStls:
        return QStringLiteral("サーバーが暗号化 (STLS) に対応していません。") + forms(server);
    case Problem::NoSafeLogin:
        return QStringLiteral(
                   "暗号化されていない接続ではパスワードを送れないため、ログインしませんで"
                   "した。") +
               forms(server);
    case Problem::LoginRefused:
        return QStringLiteral("ログインできません。%1 とパスワードを確認してください")
            .arg(kAccountLabel);
    case Problem::MailboxInUse:
        return QStringLiteral("メールボックスが別のメールソフトで使用中のため開けません。そのメー"
                              "ルソフトを閉じてください。次の確認でもう一度試します");
    case Problem::LoginDelay:
        // The parentheses make the closing advice follow both variants; without them + would bind
        // it to the second one alone. A delay of 60 is named in the text, while 0 or the default
        // -1 gives the sentence without a number.
        return (facts.delaySeconds > 0
                    ? QStringLiteral("サーバーが前回のログインから %1 秒以上あけるよう求めたため、"
                                     "ログインできませんでした。")
                          .arg(facts.delaySeconds)
                    : QStringLiteral("サーバーがログインの間隔をあけるよう求めたため、ログインで"
                                     "きませんでした。")) +
               QStringLiteral("アカウントとパスワードの問題ではありません。依頼の直前のメール"
                              "ボックスを確認できないときは、受信日時 (Date) で新しい返信を判断"
                              "します");
    case Problem::ListingRefused:
        return QStringLiteral("サーバーがメッセージの一覧 (UIDL / LIST) を返しません。POP サーバー"
                              "の名前とポート番号が POP3 のものか確認してください");
    case Problem::TooManyMessages:
        return QStringLiteral("メールボックスのメッセージが多すぎて一覧を読み取れません。古いメッセ"
                              "ージを整理してください");
    case Problem::BadListing:
        return QStringLiteral("サーバーのメッセージ一覧を読み取れません。続くときはサーバーの管理者"
                              "に確認してください");
    case Problem::DuplicateIds:
        return QStringLiteral(
            "サーバーが同じ ID を複数のメッセージに付けているため、一時停止の前から"
            "あったメッセージを区別できません。受信日時で新しい返信を判断します");
    }
    // Every Problem listed returns above. A new one without a case would land here and leave the
    // failure text empty after its colon.
    return {};
}

// What the server or the library said, as much as the message area shows; the password goes
// before the cut, so no cut leaves its first characters.
constexpr qsizetype kWordsChars = 300;

} // namespace

QString failureText(const MailServer& server, const FailureFacts& facts, const QString& password,
                    const QString& user) {
    // The three-argument arg() replaces all markers in one pass, so a "%1" or "%2" inside the
    // server name or the reason is kept as text and not filled in.
    QString text = QStringLiteral("%1 (POP サーバー %2): %3")
                       .arg(kListFailed, server.display(), reason(server, facts));
    QStringList details;
    // The bytes are decoded before scrubbing, because the password forms are compared as QString
    // text. The server line and the detail are scrubbed and cut separately, so each may take up to
    // kWordsChars characters.
    if (!facts.serverLine.isEmpty())
        details << QStringLiteral("サーバーの応答: ") +
                       scrubbed(QString::fromUtf8(facts.serverLine), password, user, kWordsChars);
    if (!facts.detail.isEmpty())
        details << scrubbed(facts.detail, password, user, kWordsChars);
    // With neither a server line nor a detail there is no bracket at all; with both, one bracket
    // holds them, parted by "; ".
    if (!details.isEmpty())
        text += QStringLiteral(" [%1]").arg(details.join(QStringLiteral("; ")));
    return text;
}

QString lacksUidlNotice(const MailServer& server) {
    return QStringLiteral("POP サーバー %1 は UIDL コマンドに対応していません。一時停止の前からあ"
                          "ったメッセージは受信日時 (Date) で見分けます")
        .arg(server.display());
}

QString lacksTopNotice(const MailServer& server) {
    return QStringLiteral("POP サーバー %1 は TOP コマンドに対応していません。代わりに RETR でヘッ"
                          "ダー部分だけを読みます")
        .arg(server.display());
}

QString duplicateIdsNotice(const MailServer& server) {
    return QStringLiteral("POP サーバー %1 が同じ ID (UIDL) を複数のメッセージに付けています。こ"
                          "の一時停止の間は受信日時 (Date) で新しい返信を見分けます")
        .arg(server.display());
}

// Each arg() fills the lowest marker left, so the display form must come first and the seconds
// second. With 60 seconds, both places of %2 read 60: the pace the server asks for and the pace of
// the polls.
QString loginDelayNotice(const MailServer& server, int seconds) {
    return QStringLiteral("POP サーバー %1 はログインの間隔を %2 秒以上あけるよう求めています。"
                          "メールボックスは %2 秒ごとに確認します")
        .arg(server.display())
        .arg(seconds);
}

QString loginDelayRefusedNotice(const MailServer& server, int seconds, const QString& serverWords) {
    QString text = QStringLiteral("POP サーバー %1 がログインの間隔をあけるよう求めたため、%2 秒"
                                  "後にもう一度確認します (アカウントとパスワードの問題ではありま"
                                  "せん)")
                       .arg(server.display())
                       .arg(seconds);
    // The words are only cut here, not scrubbed, so the caller must pass them scrubbed at full
    // length: a cut made earlier could leave the start of a password that no longer matches. They
    // are filled into a string of their own, so a "%2" in them cannot disturb the markers above.
    if (!serverWords.isEmpty())
        text += QStringLiteral(" [サーバーの応答: %1]").arg(serverWords.left(kWordsChars));
    return text;
}

QString headersNotReadNotice(const MailServer& server, int polls) {
    return QStringLiteral("POP サーバー %1 の応答が遅いため、%2 回続けて新しいメールを読み取れ"
                          "ませんでした。返信が届いていても確認できていません。サーバーの状態を"
                          "確認してください")
        .arg(server.display())
        .arg(polls);
}

QString unidentifiedMessageNotice(const MailServer& server, quint32 number, qsizetype count) {
    // `count` includes the message named by `number`: 3 gives "ほか 2 通", while 1 gives an empty
    // string and the sentence closes up without a gap.
    const QString others = count > 1 ? QStringLiteral(" (ほか %1 通)").arg(count - 1) : QString();
    return QStringLiteral("POP サーバー %1 のメッセージ %2 番%3は ID (UIDL) が正しい形式ではなく"
                          "見分けられないため、この一時停止の間は確認しません。ほかのメッセージ"
                          "は確認を続けます")
        .arg(server.display())
        .arg(number)
        .arg(others);
}

// `kept` is how many of the newest messages are still checked, not how many the mailbox holds.
QString tooManyMessagesNotice(const MailServer& server, qsizetype kept) {
    return QStringLiteral("POP サーバー %1 のメールボックスのメッセージが多すぎるため、新しい %2 "
                          "通だけを確認します。古いメッセージを整理してください")
        .arg(server.display())
        .arg(kept);
}

// `why` is set directly before "ため", so it must be a clause in plain form without a full stop, or
// the sentence breaks.
QString skippedMessageNotice(const MailServer& server, quint32 number, const QString& why,
                             const QByteArray& serverLine) {
    QString text = QStringLiteral("POP サーバー %1 のメッセージ %2 番は%3ため、この一時停止の間は"
                                  "確認しません")
                       .arg(server.display())
                       .arg(number)
                       .arg(why);
    if (!serverLine.isEmpty())
        text +=
            QStringLiteral(" [サーバーの応答: %1]").arg(QString::fromUtf8(serverLine.left(300)));
    return text;
}

} // namespace vantrel::pop3
