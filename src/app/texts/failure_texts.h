// The Japanese words of a failure: the one place where what the layers below report becomes
// sentences, so that one event is worded one way wherever it happens.
#pragma once

#include "failure/failure.h"

#include <QString>

namespace vantrel::texts {

// A failure in the parts the window lays out as it needs: the send error box, the message
// area, the log.
struct FailureWords {
    QString headline; // what failed and where: "メールを送信できませんでした (SMTP サーバー host)"
    QString reason; // why, one sentence
    QString remedy; // what the user can do, one sentence; may be empty
    QString detail; // the peer's or the library's own words, on a line of their own; may be empty
};

FailureWords failureWords(const Failure& failure);

// A box as its caption on the window names it: every message that names a box uses these.
QString boxCaption(SettingBox box);

// For an input kind: the value as typed and what is wrong with it, without the box's name,
// for texts that name the box their own way: "「taro.docomo.ne.jp」に「@」がありません".
QString inputFaultText(const Failure& failure);

// The usual layout: "headline: reason。remedy" and the detail on the next line.
QString failureText(const Failure& failure);

// The first line alone, for the log.
QString failureLine(const Failure& failure);

} // namespace vantrel::texts
