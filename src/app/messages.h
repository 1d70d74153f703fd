// The texts the window shows in its message area and on its button.
#pragma once

#include <QDateTime>
#include <QString>

namespace vantrel::messages {

// "一　時　停　止": an ideographic space between each two characters.
inline const QString kPauseCaption = QStringLiteral("一　時　停　止");
// "再       開": seven ASCII spaces.
inline const QString kResumeCaption = QStringLiteral("再       開");
inline const QString kPrinterNameCaption = QStringLiteral("プリンタ名");
inline const QString kOperationCaption = QStringLiteral("操作");
inline const QString kStartMessage =
    QStringLiteral("印刷停止ボタンを押した後、印刷を行ってください");
inline const QString kResumedMessage = QStringLiteral("プリンタを再開しました");

// The resume went to the queue the pause paused, which is no longer the default.
inline QString resumedOtherThanDefault(const QString& resumed, const QString& defaultNow) {
    return kResumedMessage + QChar(u'\n') +
           QStringLiteral("再開したのは一時停止したプリンタ「%1」です (いまの既定のプリンタは"
                          "「%2」です)。")
               .arg(resumed, defaultNow);
}
inline const QString kWaitingLastLine = QStringLiteral("携帯からの返信メール受信待ち.....");
inline const QString kRequestBody =
    QStringLiteral("このメールに返信すると、パソコンのプリンタが再開して印刷が始まります。");

inline const QString kNoDefaultPrinter = QStringLiteral(
    "既定のプリンタが見つかりません。プリンタの設定で既定のプリンタを選んでください。");

// Four lines joined by single line feeds, none after the last.
inline QString waitingMessage() {
    return QStringLiteral("プリンタ再開コマンドメールを携帯に送りました。") + QChar(u'\n') +
           QStringLiteral("アプリケーションから印刷を行ってください") + QChar(u'\n') +
           QStringLiteral("携帯で受け取ったメールを返信してください。印刷が行われます") +
           QChar(u'\n') + kWaitingLastLine;
}

// A failed send as the mail side spells it: "メールを送信できませんでした (SMTP サーバー host):
// <reason and what to do>", then the server's words " (サーバーの応答: ...)" and the library's
// " [...]". The reason may hold parentheses of its own (a hint about ports); only those two
// closing parts are the raw words.
struct SendFailureParts {
    QString heading; // what failed and where, up to and including ": "
    QString reason;
    QString raw; // empty when neither the server nor the library said anything
};

inline SendFailureParts splitSendFailure(const QString& text) {
    QString flat = text;
    flat.replace(QChar(u'\r'), QChar(u' '));
    flat.replace(QChar(u'\n'), QChar(u' '));
    flat = flat.trimmed();
    SendFailureParts parts;
    qsizetype headingEnd = 0;
    if (const QString failed = QStringLiteral("メールを送信できませんでした");
        flat.startsWith(failed)) {
        headingEnd = failed.size();
        const QString where = QStringLiteral(" (");
        const QString colon = QStringLiteral(": ");
        if (flat.mid(headingEnd).startsWith(where)) {
            const qsizetype close = flat.indexOf(QStringLiteral("): "), headingEnd);
            if (close > 0)
                headingEnd = close + 3;
        } else if (flat.mid(headingEnd).startsWith(colon)) {
            headingEnd += colon.size();
        }
    }
    qsizetype rawStart = flat.indexOf(QStringLiteral(" (サーバーの応答: "), headingEnd);
    if (const qsizetype bracket = flat.indexOf(QStringLiteral(" ["), headingEnd);
        bracket >= 0 && (rawStart < 0 || bracket < rawStart))
        rawStart = bracket;
    if (rawStart < 0 || (!flat.endsWith(u']') && !flat.endsWith(u')')))
        rawStart = flat.size();
    parts.heading = flat.left(headingEnd);
    parts.reason = flat.mid(headingEnd, rawStart - headingEnd).trimmed();
    parts.raw = flat.mid(rawStart).trimmed();
    return parts;
}

// The box of a failed send: "エラー" and a separator, so that the reason reads as the error;
// the server's and the library's words go to a line of their own below it.
inline QString sendErrorBoxText(const QString& error) {
    const SendFailureParts parts = splitSendFailure(error);
    if (parts.raw.isEmpty())
        return QStringLiteral("エラー：") + error;
    return QStringLiteral("エラー：") + parts.heading + parts.reason + QChar(u'\n') + parts.raw;
}

// After that box: the request did not go out, how to get the queue back, and why in one line
// (the reason alone; the box showed where and the server's and the library's words).
inline QString requestNotSent(const QString& error) {
    const SendFailureParts parts = splitSendFailure(error);
    const QString why = parts.reason.isEmpty() ? parts.heading.trimmed() : parts.reason;
    return QStringLiteral("依頼メールは携帯に送れていません。") + QChar(u'\n') +
           QStringLiteral("一時停止中です。ボタンで手動で再開できます。") + QChar(u'\n') + why;
}

// A failed mailbox check stays in the message area; its time, first so that a long reason
// cannot push it out of sight, tells an old error from a new one.
inline QString pollFailedAt(const QString& reason, const QDateTime& when) {
    return QStringLiteral("%1 の受信確認: ")
               .arg(when.toLocalTime().toString(QStringLiteral("HH:mm:ss"))) +
           reason;
}

} // namespace vantrel::messages
