// Every notice's wording. A new kind gets its case in serverText (the compiler lists kinds left
// without one).
#include "notice_texts.h"

namespace vantrel::texts {

namespace {

// Turns a MailNotice into the Japanese text of the message area. noticeText takes the sentence
// from serverText and puts the notice's detail, if there is one, on a line below. serverText fills
// in the server's notices from the notice's own fields and hands the reply kinds on to replyText,
// whose sentences are fixed. skipText gives only a clause, which serverText sets before ため, so its
// phrases end in a plain form and carry no full stop. Nothing is kept between calls: the text
// depends on the notice alone.
QString skipText(SkipReason why) {
    switch (why) {
    case SkipReason::None:
        break;
    case SkipReason::HeaderRefused:
        return QStringLiteral("サーバーがヘッダーを返さない");
    case SkipReason::HeaderTooLarge:
        return QStringLiteral("ヘッダーが大きすぎる");
    case SkipReason::CutRepeatedly:
        return QStringLiteral("ヘッダーを読み取る途中で何度も通信が切れた");
    }
    // None ends here too, so the sentence around it still reads whole: 番はヘッダーを読み取れないため.
    return QStringLiteral("ヘッダーを読み取れない");
}

// Each says what came, that the printer stays paused, and what to do, short enough that the
// message area shows it whole beside the waiting line.
QString replyText(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::ForgedReply:
        return QStringLiteral("携帯のアドレスから「print_job_resume」が届きましたが、受信サーバ"
                              "ーの送信者認証で成りすましと判定されたため、一時停止のままです。"
                              "携帯から返信し直すか、ボタンで再開してください。");
    case NoticeKind::CannotTellReply:
        return QStringLiteral("携帯のアドレスから「print_job_resume」が届きましたが、受信サーバ"
                              "ーの送信者認証の記録を読み取れず、成りすましでないと確かめられな"
                              "いため、一時停止のままです。携帯から返信し直すか、ボタンで再開し"
                              "てください。");
    case NoticeKind::StaleReply:
        return QStringLiteral("携帯のアドレスから「print_job_resume」が届きましたが、日付が今回"
                              "の依頼より前か読み取れないため、一時停止のままです。携帯の時計を"
                              "確かめて返信し直すか、ボタンで再開してください。");
    case NoticeKind::OtherThreadReply:
        return QStringLiteral("携帯のアドレスから「print_job_resume」が届きましたが、今回の依頼"
                              "ではなく別のメール (以前の依頼など) への返信のため、一時停止のま"
                              "まです。今回の依頼メールに返信するか、ボタンで再開してください。");
    case NoticeKind::UnknownStamp:
        return QStringLiteral("このアカウントでは受信サーバーの送信者認証の記録 (Authentication-"
                              "Results) が見当たらず、携帯のアドレスを名乗る成りすましの返信を見"
                              "分けられません。");
    // This default keeps the compiler quiet about a missing kind. A new reply kind therefore needs
    // a case here as well as in serverText's last group, or its text comes out empty with no
    // warning.
    default: // the server's notices: serverText
        return {};
    }
}

QString serverText(const MailNotice& n) {
    // There is no default on purpose of the check: a kind without a case shows up as a compiler
    // warning. In each chain of arg calls the order follows the marker numbers, since each call
    // fills the lowest marker left.
    switch (n.kind) {
    case NoticeKind::LacksUidl:
        return QStringLiteral("POP サーバー %1 は UIDL コマンドに対応していません。一時停止の前"
                              "からあったメッセージは受信日時 (Date) で見分けます")
            .arg(n.place);
    case NoticeKind::LacksTop:
        return QStringLiteral("POP サーバー %1 は TOP コマンドに対応していません。代わりに RETR "
                              "でヘッダー部分だけを読みます")
            .arg(n.place);
    case NoticeKind::DuplicateIds:
        return QStringLiteral("POP サーバー %1 が同じ ID (UIDL) を複数のメッセージに付けていま"
                              "す。この一時停止の間は受信日時 (Date) で新しい返信を見分けます")
            .arg(n.place);
    // One arg call fills both places of %2: with seconds at 30 the text asks for 30 秒以上 and says
    // the mailbox is checked 30 秒ごと.
    case NoticeKind::LoginDelay:
        return QStringLiteral("POP サーバー %1 はログインの間隔を %2 秒以上あけるよう求めていま"
                              "す。メールボックスは %2 秒ごとに確認します")
            .arg(n.place)
            .arg(n.seconds);
    case NoticeKind::LoginDelayRefused:
        return QStringLiteral("POP サーバー %1 がログインの間隔をあけるよう求めたため、%2 秒後に"
                              "もう一度確認します (アカウントとパスワードの問題ではありません)")
            .arg(n.place)
            .arg(n.seconds);
    case NoticeKind::HeadersNotRead:
        return QStringLiteral("POP サーバー %1 の応答が遅いため、%2 回続けて新しいメールを読み取"
                              "れませんでした。返信が届いていても確認できていません。サーバーの"
                              "状態を確認してください")
            .arg(n.place)
            .arg(n.count);
    case NoticeKind::UnidentifiedMessage: {
        // The count includes the message named by its number, so the rest is one less: a count of
        // 3 gives " (ほか 2 通)", while 1 or less adds nothing.
        const QString others =
            n.count > 1 ? QStringLiteral(" (ほか %1 通)").arg(n.count - 1) : QString();
        return QStringLiteral("POP サーバー %1 のメッセージ %2 番%3は ID (UIDL) が正しい形式では"
                              "なく見分けられないため、この一時停止の間は確認しません。ほかのメ"
                              "ッセージは確認を続けます")
            .arg(n.place)
            .arg(n.message)
            .arg(others);
    }
    case NoticeKind::TooManyMessages:
        return QStringLiteral("POP サーバー %1 のメールボックスのメッセージが多すぎるため、新し"
                              "い %2 通だけを確認します。古いメッセージを整理してください")
            .arg(n.place)
            .arg(n.count);
    // The clause must fit between は and ため: message 7 with HeaderTooLarge reads メッセージ 7
    // 番はヘッダーが大きすぎるため.
    case NoticeKind::SkippedMessage:
        return QStringLiteral("POP サーバー %1 のメッセージ %2 番は%3ため、この一時停止の間は確"
                              "認しません")
            .arg(n.place)
            .arg(n.message)
            .arg(skipText(n.skip));
    case NoticeKind::ForgedReply:
    case NoticeKind::CannotTellReply:
    case NoticeKind::StaleReply:
    case NoticeKind::OtherThreadReply:
    case NoticeKind::UnknownStamp:
        return replyText(n.kind);
    }
    return {};
}

} // namespace

QString noticeText(const MailNotice& notice) {
    QString text = serverText(notice);
    // The detail is added for whatever kind carries one, as it stands, after a line break that is
    // part of the label.
    if (!notice.detail.isEmpty())
        text += QStringLiteral("\nサーバーの応答: ") + notice.detail;
    return text;
}

} // namespace vantrel::texts
