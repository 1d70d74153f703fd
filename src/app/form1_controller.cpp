// The pause/resume controller behind Command1.
#include "form1.h"

#include "background.h"
#include "messages.h"

#include <QLabel>
#include <QPushButton>

namespace vantrel {

void Form1::Command1_Click() {
    // One press at a time: the printer command and the request mail run off this thread.
    if (pressInProgress_)
        return;
    pressInProgress_ = true;
    // Disabling the button moves the focus on; give it back afterwards. focusWidget() rather
    // than hasFocus(), which is false whenever the window is not the active one.
    const bool hadFocus = focusWidget() == Command1;
    Command1->setEnabled(false);

    SendPrinterCommand([this, hadFocus](const PrinterResult& result) {
        if (!result.ok) {
            // A command that did not reach the queue changes nothing: no mail, no timer,
            // no save; a paused tool stays paused so the next press or poll retries.
            Label7->setText(result.reason);
            finishPress(hadFocus);
            return;
        }
        PauseState = static_cast<std::int16_t>(-PauseState);
        if (PauseState == 1) {
            Command1->setText(messages::kResumeCaption);
            Label5->setText(QStringLiteral("2"));
            Label7->setText(messages::waitingMessage());
            SendResumeRequest([this, hadFocus] {
                Timer1->start();
                SaveSettings();
                finishPress(hadFocus);
                Q_EMIT pauseCompleted();
            });
        } else {
            Command1->setText(messages::kPauseCaption);
            Label5->setText(QStringLiteral("1"));
            Label7->setText(messages::kResumedMessage);
            Timer1->stop();
            // Whatever a poll of this pause still brings back is dropped.
            ++pauseGeneration_;
            pauseMailbox_.reset();
            finishPress(hadFocus);
        }
    });
}

void Form1::finishPress(bool restoreFocus) {
    pressInProgress_ = false;
    Command1->setEnabled(true);
    if (restoreFocus)
        Command1->setFocus();
    Q_EMIT pressFinished();
}

void Form1::SendPrinterCommand(std::function<void(const PrinterResult&)> done) {
    const auto command =
        Label5->text().toInt() == 2 ? PrinterCommand::Resume : PrinterCommand::Pause;
    auto printer = backends_.printer;
    runInBackground(
        this, [printer, command] { return sendToDefaultPrinter(*printer, command); },
        std::move(done));
}

void Form1::Timer1_Timer() {
    CheckReplies();
}

} // namespace vantrel
