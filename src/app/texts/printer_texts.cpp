// The message area's words about the printer and the help page.
#include "printer_texts.h"

#include "failure_texts.h"

#include <QStringList>

namespace vantrel::texts {

namespace {

// Words what the message area says about a printer command that failed, a queue found stopped at
// start and a help page that did not open. The sentence for the failure itself comes from
// failure_texts; the functions here add what became of the pause, since when the queue has stood
// still, and how to release it. sinceText and releaseHintText return an empty string when there is
// nothing to tell, and their callers then drop the phrase or the line. A time is shown in local
// time and ends in から, so what follows must read on from it.
QString sinceText(const QDateTime& since) {
    if (!since.isValid())
        return {};
    return QStringLiteral("%1 から").arg(
        since.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")));
}

// " (2026/12/25 09:30 から、理由: maintenance: toner)": what is known of someone else's stop.
QString stopDetails(const QueueState& state) {
    QStringList parts;
    if (const QString since = sinceText(state.since); !since.isEmpty())
        parts << since;
    // A missing reason is stated too, so the brackets are never empty. simplified() folds line
    // breaks and runs of blanks, which keeps the queue's words on this one line.
    parts << (state.detail.isEmpty() ? QStringLiteral("理由は示されていません")
                                     : QStringLiteral("理由: %1").arg(state.detail.simplified()));
    return QStringLiteral(" (%1)").arg(parts.join(QStringLiteral("、")));
}

// The hint gets its own line; without one the text is returned with no line break at its end.
QString withHint(const QString& text, const QueueState& state, const QString& printerName) {
    const QString hint = releaseHintText(state.releaseHint, printerName);
    return hint.isEmpty() ? text : text + QChar(u'\n') + hint;
}

// What became of the pause; the failure's step tells which command it was.
QString outcomeText(const PrinterResult& result) {
    const bool held = result.failure.kind == FailureKind::PrinterHeldByOther;
    // Every step other than ResumePrinter is worded as a pause that never took place. A failed
    // resume must carry that step, or the user reads that nothing was paused.
    if (result.failure.step != FailureStep::ResumePrinter)
        return held ? QStringLiteral("Vantrel では解除しないので、一時停止も携帯へのメールもして"
                                     "いません。")
                    : QStringLiteral("一時停止も携帯へのメールもしていません。");
    // This comes before `held` is looked at: while the pause is not over, the text promises
    // another try whoever holds the queue.
    if (!result.pauseOver)
        return QStringLiteral("一時停止のままです。ボタンか次の受信確認でもう一度試します。");
    return held ? QStringLiteral("Vantrel では解除しないので、再開せずに返信の待ち受けを終えまし"
                                 "た。")
                : QStringLiteral("再開するものがないので、返信の待ち受けを終えました。");
}

} // namespace

QString releaseHintText(ReleaseHint hint, const QString& printerName) {
    switch (hint) {
    case ReleaseHint::None:
        return {};
    case ReleaseHint::CupsEnable:
        return QStringLiteral("端末で再開するには: cupsenable %1").arg(printerName);
    case ReleaseHint::PrintersAndScanners:
        return QStringLiteral(
                   "手で再開するには:「設定」の「プリンターとスキャナー」で「%1」のキュー"
                   "を開き、「一時停止」を外します。")
            .arg(printerName);
    }
    return {};
}

QString printerFailureText(const PrinterResult& result) {
    const Failure& failure = result.failure;
    QStringList lines{failureLine(failure)};
    // Someone else's hold has its own layout: time and outcome on one line, then the hint, then
    // the detail labelled as the reason for the stop. Other kinds show the detail unlabelled, as
    // it stands.
    if (failure.kind == FailureKind::PrinterHeldByOther) {
        const QString since = sinceText(result.state.since);
        // With a known time the line starts like 2026/12/25 09:30 から停止しています。 and the outcome
        // follows; without one it is the outcome alone.
        lines << (since.isEmpty() ? QString() : since + QStringLiteral("停止しています。")) +
                     outcomeText(result);
        if (const QString hint = releaseHintText(result.state.releaseHint, result.printerName);
            !hint.isEmpty())
            lines << hint;
        lines << (failure.detail.isEmpty()
                      ? QStringLiteral("停止の理由は示されていません")
                      : QStringLiteral("停止の理由: %1").arg(failure.detail.simplified()));
        return lines.join(QChar(u'\n'));
    }
    lines << outcomeText(result);
    if (!failure.detail.isEmpty())
        lines << failure.detail;
    return lines.join(QChar(u'\n'));
}

QString stoppedAtStartNotice(const QString& printerName, const QueueState& state) {
    switch (state.condition) {
    case QueueCondition::StoppedByUs: {
        const QString since = sinceText(state.since);
        // Name and time go in through a single arg call, so a "%2" inside a printer name is not
        // taken for a marker.
        return withHint(
            QStringLiteral("プリンタ「%1」は、前に Vantrel が一時停止したままです%2。"
                           "「一　時　停　止」で依頼を送り直すと、その返信で再開します。")
                .arg(printerName, since.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(since)),
            state, printerName);
    }
    case QueueCondition::StoppedByOther:
        return withHint(QStringLiteral("プリンタ「%1」は Vantrel 以外 (管理者など) が停止してい"
                                       "ます%2。Vantrel では解除しません。")
                            .arg(printerName, stopDetails(state)),
                        state, printerName);
    // The state could not be read, so the failure speaks for itself, with no release hint.
    case QueueCondition::Unknown:
        return failureText(state.failure);
    // A missing queue gives no notice here, the same as a running one.
    case QueueCondition::Missing:
    case QueueCondition::Running:
        break;
    }
    return {};
}

QString helpFailureText(const Failure& failure) {
    Failure withoutPlace = failure;
    // The headline names the place, so the copy is cleared of it to keep the path from showing
    // twice. The path below is read from the untouched `failure`.
    withoutPlace.place.clear();
    const FailureWords words = failureWords(withoutPlace);
    QStringList lines{words.headline + QStringLiteral(": ") + words.reason + QStringLiteral("。")};
    // The path goes on a line of its own: it may be long, and it is copied by hand.
    if (failure.remedy == Remedy::OpenHelpByHand) {
        // Here the remedy leads into the path with a colon; in the other branch the path comes
        // first and the remedy closes as a sentence.
        lines << words.remedy + QStringLiteral(":") << failure.place;
    } else {
        lines << failure.place;
        if (!words.remedy.isEmpty())
            lines << words.remedy + QStringLiteral("。");
    }
    if (!words.detail.isEmpty())
        lines << words.detail;
    return lines.join(QChar(u'\n'));
}

} // namespace vantrel::texts
