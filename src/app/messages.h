// The texts the window shows in its message area and on its button.
#pragma once

#include "texts/failure_texts.h"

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

// The box of a failed send: "エラー" and a separator, so that the reason reads as the error;
// the server's and the library's words go to a line of their own below it.
inline QString sendErrorBoxText(const Failure& failure) {
    return QStringLiteral("エラー：") + texts::failureText(failure);
}

// After that box: the request did not go out, how to get the queue back, and why in one line
// (the reason and what to do; the box showed where and the server's and the library's words).
inline QString requestNotSent(const Failure& failure) {
    const texts::FailureWords words = texts::failureWords(failure);
    QString why = words.reason.isEmpty() ? words.headline : words.reason + QStringLiteral("。");
    if (!words.remedy.isEmpty())
        why += words.remedy + QStringLiteral("。");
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
