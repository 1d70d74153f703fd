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

// The box of a failed send: "エラー" and a separator, so that the reason reads as the error.
inline QString sendErrorBoxText(const QString& reason) {
    return QStringLiteral("エラー：") + reason;
}

// After that box: the request did not go out, how to get the queue back, and why in one line
// (last, so that a long reason is what the message area cuts off; the box showed it whole).
inline QString requestNotSent(const QString& reason) {
    QString why = reason;
    why.replace(QChar(u'\r'), QChar(u' '));
    why.replace(QChar(u'\n'), QChar(u' '));
    why = why.trimmed();
    // The library's and the server's own words stand at the end in brackets; the box showed
    // them, and the message area keeps the reason alone.
    for (;;) {
        const bool square = why.endsWith(u']');
        if (!square && !why.endsWith(u')'))
            break;
        const qsizetype open =
            why.lastIndexOf(square ? QStringLiteral(" [") : QStringLiteral(" ("));
        if (open <= 0)
            break;
        why = why.left(open).trimmed();
    }
    return QStringLiteral("依頼メールは携帯に送れていません。") + QChar(u'\n') +
           QStringLiteral("一時停止中です。ボタンで手動で再開できます。") + QChar(u'\n') + why;
}

// A failed mailbox check stays in the message area; its time tells an old error from a new one.
inline QString pollFailedAt(const QString& reason, const QDateTime& when) {
    return reason + QChar(u'\n') +
           QStringLiteral("(%1 の確認)")
               .arg(when.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

} // namespace vantrel::messages
