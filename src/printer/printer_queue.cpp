// The spooler-independent part of the printer interface: whose stop a queue is under, and what
// a pause and a resume may do about it.
#include "printer_queue.h"

namespace vantrel {

namespace {

const QString kNoDefault = QStringLiteral(
    "既定のプリンタが設定されていません。プリンタの設定で既定のプリンタを選んでください。");

QString sinceText(const QDateTime& since) {
    if (!since.isValid())
        return {};
    return QStringLiteral("%1 から").arg(
        since.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")));
}

// "(2026/12/25 09:30 から、理由: maintenance: toner)": what is known of someone else's stop.
QString stopDetails(const QueueState& state) {
    QStringList parts;
    if (const QString since = sinceText(state.since); !since.isEmpty())
        parts << since;
    parts << (state.reason.isEmpty() ? QStringLiteral("理由は示されていません")
                                     : QStringLiteral("理由: %1").arg(state.reason.simplified()));
    return QStringLiteral(" (%1)").arg(parts.join(QStringLiteral("、")));
}

QString withHint(const QString& text, const QueueState& state) {
    return state.releaseHint.isEmpty() ? text : text + QChar(u'\n') + state.releaseHint;
}

} // namespace

PrinterResult pauseDefaultPrinter(PrinterQueue& queue) {
    // Looked up at every press: the user may have chosen another default since the last one.
    const DefaultPrinter target = queue.defaultPrinter();
    PrinterResult result;
    if (target.name.isEmpty()) {
        result.reason = target.reason.isEmpty() ? kNoDefault : target.reason;
        return result;
    }
    result.printerName = target.name;
    const QueueState state = queue.queueState(target.name);
    switch (state.condition) {
    case QueueCondition::Unknown:
        // Whose stop it is cannot be told: a reply must not come to release someone's hold.
        result.reason = QStringLiteral("プリンタ「%1」の状態を読めなかったので、一時停止も携帯"
                                       "へのメールもしていません。")
                            .arg(target.name) +
                        QChar(u'\n') + state.reason;
        return result;
    case QueueCondition::Missing:
        result.reason = QStringLiteral("既定のプリンタ「%1」が見つかりません。プリンタの設定で"
                                       "既定のプリンタを確かめてください。")
                            .arg(target.name);
        return result;
    case QueueCondition::StoppedByOther:
        result.reason = withHint(
            QStringLiteral("プリンタ「%1」は Vantrel 以外 (管理者など) が停止しています%2。"
                           "Vantrel では解除しないので、一時停止も携帯へのメールもしていませ"
                           "ん。")
                .arg(target.name, stopDetails(state)),
            state);
        return result;
    case QueueCondition::Running:
    case QueueCondition::StoppedByUs: // an earlier run's pause: this one takes it over
        break;
    }
    return queue.control(target.name, PrinterCommand::Pause);
}

PrinterResult resumePausedPrinter(PrinterQueue& queue, const QString& pausedPrinter) {
    PrinterResult result;
    result.printerName = pausedPrinter;
    const QueueState state = queue.queueState(pausedPrinter);
    switch (state.condition) {
    case QueueCondition::Unknown:
        // Nothing is decided on a state that cannot be read: the pause stands and is retried.
        result.reason = QStringLiteral("プリンタ「%1」の状態を読めないので、再開していません。"
                                       "一時停止のままです。ボタンか次の受信確認でもう一度試し"
                                       "ます。")
                            .arg(pausedPrinter) +
                        QChar(u'\n') + state.reason;
        return result;
    case QueueCondition::Missing:
        result.pauseOver = true;
        result.reason = QStringLiteral("一時停止したプリンタ「%1」はもうありません。再開するもの"
                                       "がないので、返信の待ち受けを終えました。")
                            .arg(pausedPrinter);
        return result;
    case QueueCondition::StoppedByOther:
        result.pauseOver = true;
        result.reason = withHint(
            QStringLiteral("一時停止したプリンタ「%1」は、その後 Vantrel 以外 (管理者など) が"
                           "停止しました%2。Vantrel では解除しないので、再開せずに返信の待ち受け"
                           "を終えました。")
                .arg(pausedPrinter, stopDetails(state)),
            state);
        return result;
    case QueueCondition::Running:
    case QueueCondition::StoppedByUs:
        break;
    }
    result = queue.control(pausedPrinter, PrinterCommand::Resume);
    if (result.ok) {
        // Only to say which queue was resumed; a failed lookup changes nothing.
        const DefaultPrinter now = queue.defaultPrinter();
        if (!now.name.isEmpty() && now.name != pausedPrinter)
            result.defaultNow = now.name;
    }
    return result;
}

QString stoppedAtStartNotice(const QString& printerName, const QueueState& state) {
    switch (state.condition) {
    case QueueCondition::StoppedByUs: {
        const QString since = sinceText(state.since);
        return withHint(
            QStringLiteral("プリンタ「%1」は、前に Vantrel が一時停止したままです%2。"
                           "「一　時　停　止」で依頼を送り直すと、その返信で再開します。")
                .arg(printerName, since.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(since)),
            state);
    }
    case QueueCondition::StoppedByOther:
        return withHint(QStringLiteral("プリンタ「%1」は Vantrel 以外 (管理者など) が停止してい"
                                       "ます%2。Vantrel では解除しません。")
                            .arg(printerName, stopDetails(state)),
                        state);
    case QueueCondition::Unknown:
        return QStringLiteral("プリンタ「%1」の状態を読めません。").arg(printerName) +
               QChar(u'\n') + state.reason;
    case QueueCondition::Missing:
    case QueueCondition::Running:
        break;
    }
    return {};
}

} // namespace vantrel
