// The order of a press's steps, the polls and the settings file's rules, behind Command1.
#include "pause_controller.h"

#include "background.h"
#include "event_log.h"
#include "messages.h"
#include "mobile_link.h"
#include "press_check.h"
#include "texts/failure_texts.h"
#include "texts/printer_texts.h"
#include "texts/settings_texts.h"

#include <QFileInfo>

namespace vantrel {

namespace {

// The message area's words for each result, in one place each.
QString printerFailureText(const PrinterResult& result) {
    return texts::printerFailureText(result);
}

QString resumedText(const PrinterResult& result) {
    return result.defaultNow.isEmpty()
               ? messages::kResumedMessage
               : messages::resumedOtherThanDefault(result.printerName, result.defaultNow);
}

QString sendFailureBoxText(const SendResult& sent) {
    return messages::sendErrorBoxText(sent.failure);
}

QString requestNotSentText(const SendResult& sent) {
    return messages::requestNotSent(sent.failure);
}

QString pollFailureText(const PollReport& report, const QDateTime& when) {
    return messages::pollFailedAt(report.error, when);
}

QString noDefaultPrinterText(const DefaultPrinter& printer) {
    return printer.ok() ? messages::kNoDefaultPrinter : texts::failureText(printer.failure);
}

} // namespace

PauseController::PauseController(ControllerBackends backends, QTimer* timer, QObject* parent)
    : QObject(parent), backends_(std::move(backends)), timer_(timer) {
    if (!backends_.clock)
        backends_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!timer_)
        timer_ = new QTimer(this);
    timer_->stop();
    timer_->setInterval(backends_.pollIntervalMs);
    connect(timer_, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    link_ = new MobileLink(backends_.mail, backends_.clock, this);
    connect(link_, &MobileLink::requestHandled, this,
            [this](const SendResult& sent) { requestHandled(sent); });
    connect(link_, &MobileLink::pollReported, this,
            [this](const PollReport& report) { pollReported(report); });
    connect(link_, &MobileLink::pollEnded, this, [this] { Q_EMIT pollFinished(); });
}

PauseController::~PauseController() = default;

bool PauseController::isPolling() const {
    return link_->isPolling();
}

void PauseController::setState(State state) {
    state_ = state;
    Q_EMIT stateChanged(state_);
}

void PauseController::Command1_Click(const SettingTexts& texts) {
    // One press at a time: the printer command and the request mail run off this thread.
    if (isBusy())
        return;
    pressedSinceStart_ = true;
    const bool resume = pendingCommand() == PrinterCommand::Resume;
    // Whatever is typed in the password box now is kept out of every later line of the log.
    eventlog::setSecrets({texts[kPassword]});
    eventlog::write(resume ? QStringLiteral("ボタン: 再開") : QStringLiteral("ボタン: 一時停止"));
    if (!resume) {
        // What no server could accept is refused before the queue is touched: nothing is
        // paused, mailed or saved. A resume is never refused, whatever the boxes hold.
        const PressCheck check = checkBeforePause(texts);
        if (!check.ok()) {
            eventlog::write(QStringLiteral("一時停止しませんでした: %1")
                                .arg(check.message.section(QChar(u'\n'), 0, 0)));
            Q_EMIT message(check.message);
            Q_EMIT focusBox(check.box);
            Q_EMIT pressFinished();
            return;
        }
    }
    ++press_;
    pressTexts_ = texts;
    setState(resume ? State::Resuming : State::Pausing);
    Q_EMIT pressStarted();
    Q_EMIT busyChanged(true);
    const std::uint64_t press = press_;
    SendPrinterCommand([this, press](const PrinterResult& result) {
        if (press == press_)
            printerAnswered(result);
    });
}

void PauseController::SendPrinterCommand(std::function<void(const PrinterResult&)> done) {
    const PrinterCommand command = pendingCommand();
    auto printer = backends_.printer;
    const QString paused = pausedPrinter_;
    runInBackground(
        this,
        [printer, command, paused] {
            return command == PrinterCommand::Resume ? resumePausedPrinter(*printer, paused)
                                                     : pauseDefaultPrinter(*printer);
        },
        std::move(done));
}

void PauseController::printerAnswered(const PrinterResult& result) {
    const bool resume = state_ == State::Resuming;
    eventlog::write(result.ok()
                        ? QStringLiteral("プリンタ: %1しました (%2)")
                              .arg(resume ? QStringLiteral("再開") : QStringLiteral("一時停止"),
                                   result.printerName)
                        : texts::failureLine(result.failure));
    if (!result.ok() && result.pauseOver) {
        // Nothing of this pause is left to resume (the queue is gone, or someone else holds
        // it now): back to the running state, saying why.
        endPause(printerFailureText(result));
        return;
    }
    if (!result.ok()) {
        // A command that did not reach the queue changes nothing: no mail, no timer, no save;
        // a paused tool stays paused so the next press or poll retries.
        Q_EMIT message(printerFailureText(result));
        finishPress(resume ? State::Paused : State::Running);
        return;
    }
    if (resume) {
        endPause(resumedText(result));
        return;
    }
    // The resume goes to this queue, whatever the default is by then.
    pausedPrinter_ = result.printerName;
    Q_EMIT stateChanged(state_);
    Q_EMIT message(messages::waitingMessage());
    SendResumeRequest();
}

void PauseController::SendResumeRequest() {
    awaitingRequest_ = true;
    link_->sendRequest(pressTexts_);
}

void PauseController::requestHandled(const SendResult& sent) {
    // Only the pausing press that sent it waits for it.
    if (!awaitingRequest_ || state_ != State::Pausing)
        return;
    awaitingRequest_ = false;
    if (sent.ok()) {
        finishPausing();
        return;
    }
    // The send is over; the box waits for the user, not for the network.
    Q_EMIT busyChanged(false);
    awaitingBox_ = true;
    // Said once the box is closed: the waiting message would claim the request went out.
    notSentText_ = requestNotSentText(sent);
    Q_EMIT sendFailed(sendFailureBoxText(sent));
}

void PauseController::sendFailureClosed() {
    if (!awaitingBox_ || state_ != State::Pausing)
        return;
    awaitingBox_ = false;
    Q_EMIT message(notSentText_);
    finishPausing();
}

void PauseController::finishPausing() {
    timer_->start();
    SaveSettings();
    finishPress(State::Paused);
    Q_EMIT pauseCompleted();
}

void PauseController::finishPress(State state) {
    setState(state);
    Q_EMIT busyChanged(false);
    Q_EMIT pressFinished();
}

void PauseController::endPause(const QString& text) {
    pausedPrinter_.clear();
    timer_->stop();
    link_->endPause();
    Q_EMIT message(text);
    finishPress(State::Running);
}

SettingTexts PauseController::LoadSettings() {
    const SettingsFile file(backends_.settingsPath, *backends_.sealer);
    const LoadResult loaded = file.load();
    if (const QString text = texts::loadMessage(loaded, QFileInfo(file.path()).fileName());
        !text.isEmpty()) {
        eventlog::write(QStringLiteral("設定ファイル: %1").arg(text));
        Q_EMIT message(text);
    }
    return loaded.texts;
}

void PauseController::SaveSettings() {
    // A file that could not be read loaded no value, and a pause needs every box filled: what
    // is saved over it is always what the user typed.
    const QString name = QFileInfo(backends_.settingsPath).fileName();
    const SettingsFile file(backends_.settingsPath, *backends_.sealer);
    const SaveResult saved = file.save(pressTexts_);
    const QString text = texts::saveMessage(saved, name);
    // The pause itself stands: the queue is paused and the reply is still awaited.
    if (!saved.ok())
        eventlog::write(QStringLiteral("設定を保存できません: %1").arg(text));
    if (!text.isEmpty())
        Q_EMIT message(text + QChar(u'\n') + messages::kWaitingLastLine);
}

void PauseController::lookUpDefaultPrinter() {
    // Asked once, off this thread: a stalled spooler must not hold the window back. A press
    // meanwhile looks the printer up anew anyway.
    auto printer = backends_.printer;
    runInBackground(
        this,
        [printer] {
            StartPrinter found{printer->defaultPrinter(), {}};
            // A queue left stopped (our pause of an earlier run, or someone else's hold) is
            // told, so the jobs waiting in it are not a mystery.
            if (!found.printer.name.isEmpty())
                found.state = printer->queueState(found.printer.name);
            return found;
        },
        [this](const StartPrinter& found) { showDefaultPrinter(found); });
}

void PauseController::showDefaultPrinter(const StartPrinter& found) {
    const DefaultPrinter& printer = found.printer;
    Q_EMIT defaultPrinterFound(printer.name);
    QString notice;
    if (!printer.name.isEmpty()) {
        eventlog::write(QStringLiteral("既定のプリンタ: %1").arg(printer.name));
        notice = texts::stoppedAtStartNotice(printer.name, found.state);
        if (!notice.isEmpty())
            eventlog::write(QStringLiteral("起動時のプリンタの状態: %1")
                                .arg(notice.section(QChar(u'\n'), 0, 0)));
    } else {
        notice = noDefaultPrinterText(printer);
        eventlog::write(QStringLiteral("既定のプリンタがありません: %1").arg(notice));
    }
    // A press since start has written the message area itself, and has looked the printer
    // up anew: a late answer from start-up must not repeat or overwrite what it said.
    if (!notice.isEmpty() && !pressedSinceStart_)
        Q_EMIT noticeAdded(notice);
    Q_EMIT defaultPrinterShown();
}

void PauseController::Timer1_Timer() {
    CheckReplies(boxes_ ? boxes_() : pressTexts_);
}

void PauseController::CheckReplies(const SettingTexts& texts) {
    // Only while paused and no press runs (a resume under way ends the pause anyway); the link
    // skips the tick when this pause's previous poll is still out.
    if (state_ != State::Paused)
        return;
    link_->poll({texts[kPopServer], texts[kAccount], texts[kPassword]}, texts[kMobileAddress]);
}

// Only polls of the pause still current get here (MobileLink drops the others).
void PauseController::pollReported(const PollReport& report) {
    QStringList lines = report.newNotices;
    if (!report.ok) {
        // It stays until something else is written, so it says when it was true.
        lines.push_back(pollFailureText(report, backends_.clock()));
    } else if (!lines.isEmpty()) {
        lines.push_back(messages::kWaitingLastLine);
    }
    if (!lines.isEmpty())
        Q_EMIT message(lines.join(QChar(u'\n')));
    if (report.replyFound) {
        eventlog::write(QStringLiteral("携帯からの返信で再開します"));
        Command1_Click(boxes_ ? boxes_() : pressTexts_);
    }
}

} // namespace vantrel
