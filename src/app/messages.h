// The texts the window shows in its message area and on its button.
#pragma once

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

// Four lines joined by single line feeds, none after the last.
inline QString waitingMessage() {
    return QStringLiteral("プリンタ再開コマンドメールを携帯に送りました。") + QChar(u'\n') +
           QStringLiteral("アプリケーションから印刷を行ってください") + QChar(u'\n') +
           QStringLiteral("携帯で受け取ったメールを返信してください。印刷が行われます") +
           QChar(u'\n') + kWaitingLastLine;
}

} // namespace vantrel::messages
