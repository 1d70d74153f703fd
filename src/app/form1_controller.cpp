// The pause/resume controller behind Command1.
#include "form1.h"

#include "background.h"
#include "event_log.h"
#include "messages.h"
#include "mobile_link.h"
#include "press_check.h"
#include "texts/failure_texts.h"
#include "texts/printer_texts.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantrel {

void Form1::Command1_Click() {
    // One press at a time: the printer command and the request mail run off this thread.
    if (pressInProgress_)
        return;
    pressedSinceStart_ = true;
    // Whatever is typed in the password box now is kept out of every later line of the log.
    eventlog::setSecrets({Text1[kPassword]->text()});
    eventlog::write(PauseState == 1 ? QStringLiteral("ボタン: 再開")
                                    : QStringLiteral("ボタン: 一時停止"));
    if (PauseState != 1) {
        // What no server could accept is refused before the queue is touched: nothing is
        // paused, mailed or saved. A resume is never refused, whatever the boxes hold.
        const PressCheck check = checkBeforePause(boxTexts());
        if (!check.ok()) {
            eventlog::write(QStringLiteral("一時停止しませんでした: %1")
                                .arg(check.message.section(QChar(u'\n'), 0, 0)));
            Label7->setText(check.message);
            // The cursor goes to that box, nothing selected, so a stray key replaces nothing.
            Text1[static_cast<std::size_t>(check.box)]->setFocus(Qt::OtherFocusReason);
            Q_EMIT pressFinished();
            return;
        }
    }
    beginPress();

    SendPrinterCommand([this](const PrinterResult& result) {
        eventlog::write(result.ok() ? QStringLiteral("プリンタ: %1しました (%2)")
                                          .arg(PauseState == 1 ? QStringLiteral("再開")
                                                               : QStringLiteral("一時停止"),
                                               result.printerName)
                                    : texts::failureLine(result.failure));
        if (!result.ok() && result.pauseOver) {
            // Nothing of this pause is left to resume (the queue is gone, or someone else
            // holds it now): the window goes back to the running state and says why.
            endPauseState(texts::printerFailureText(result));
            finishPress();
            return;
        }
        if (!result.ok()) {
            // A command that did not reach the queue changes nothing: no mail, no timer,
            // no save; a paused tool stays paused so the next press or poll retries.
            Label7->setText(texts::printerFailureText(result));
            finishPress();
            return;
        }
        PauseState = static_cast<std::int16_t>(-PauseState);
        if (PauseState == 1) {
            // The resume goes to this queue, whatever the default is by then.
            pausedPrinter_ = result.printerName;
            Command1->setText(messages::kResumeCaption);
            Label5->setText(QStringLiteral("2"));
            Label7->setText(messages::waitingMessage());
            SendResumeRequest([this] {
                Timer1->start();
                SaveSettings();
                finishPress();
                Q_EMIT pauseCompleted();
            });
        } else {
            endPauseState(result.defaultNow.isEmpty() ? messages::kResumedMessage
                                                      : messages::resumedOtherThanDefault(
                                                            result.printerName, result.defaultNow));
            finishPress();
        }
    });
}

void Form1::endPauseState(const QString& message) {
    PauseState = -1;
    pausedPrinter_.clear();
    Command1->setText(messages::kPauseCaption);
    Label5->setText(QStringLiteral("1"));
    Label7->setText(message);
    Timer1->stop();
    link_->endPause();
}

// The boxes keep what they hold at this moment until the press ends: no key or click reaches
// them, and the focus does not wander into one (disabling the focused button would move it to
// the POP box with its text selected, so the next key would replace the server).
void Form1::beginPress() {
    pressInProgress_ = true;
    pressTexts_ = boxTexts();
    // focusWidget() rather than hasFocus(), which is false whenever the window is not active.
    restoreFocus_ = focusWidget() == Command1;
    if (restoreFocus_)
        setFocus(Qt::OtherFocusReason);
    Command1->setEnabled(false);
    showBusy(true);
}

void Form1::finishPress() {
    pressInProgress_ = false;
    showBusy(false);
    Command1->setEnabled(true);
    if (restoreFocus_)
        Command1->setFocus(Qt::OtherFocusReason);
    restoreFocus_ = false;
    Q_EMIT pressFinished();
}

// Over the whole window, boxes included (a box's own I-beam would hide a cursor set on the
// window); the override is set and restored in pairs, so a second call changes nothing.
void Form1::showBusy(bool busy) {
    if (busy == busyCursorShown_)
        return;
    busyCursorShown_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (pressInProgress_) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

SettingTexts Form1::boxTexts() const {
    SettingTexts texts;
    for (int i = 0; i < kSettingCount; ++i)
        texts[static_cast<std::size_t>(i)] = Text1[static_cast<std::size_t>(i)]->text();
    return texts;
}

bool Form1::isPolling() const {
    return link_->isPolling();
}

void Form1::SendPrinterCommand(std::function<void(const PrinterResult&)> done) {
    const auto command =
        Label5->text().toInt() == 2 ? PrinterCommand::Resume : PrinterCommand::Pause;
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

void Form1::Timer1_Timer() {
    CheckReplies();
}

} // namespace vantrel
