// The pause and its resume without a window: the one state, the queue this pause paused, the
// request and the polls for its reply, and the settings file. The window shows what it signals
// and hands in the boxes' texts.
#pragma once

#include "mail/mail_client.h"
#include "printer/printer_queue.h"
#include "settings/password_sealer.h"
#include "settings/settings_file.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel {

class MobileLink;
struct PollReport;

// What the controller talks to. The window's backends carry these; tests hand in fakes.
struct ControllerBackends {
    std::shared_ptr<PrinterQueue> printer;
    std::shared_ptr<MailClient> mail;
    std::shared_ptr<PasswordSealer> sealer;
    QString settingsPath = QStringLiteral("kovel.ini");
    int pollIntervalMs = 10000;
    std::function<QDateTime()> clock; // empty: the system clock
};

// What start-up learns of the default printer: its name and its queue's state.
struct StartPrinter {
    DefaultPrinter printer;
    QueueState state;
};

class PauseController : public QObject {
    Q_OBJECT

public:
    enum class State {
        Running,  // no pause: a press pauses
        Pausing,  // a pausing press is under way (printer command, request, save)
        Paused,   // the queue is paused and the reply is polled for
        Resuming, // a resume (the button or the reply) is under way
    };
    Q_ENUM(State)

    // `timer` is the poll timer to drive (the window's Timer1); without one the controller
    // makes its own. The boxes are read through `boxes` at each poll.
    PauseController(ControllerBackends backends, QTimer* timer = nullptr,
                    QObject* parent = nullptr);
    ~PauseController() override;

    void setBoxReader(std::function<SettingTexts()> boxes) { boxes_ = std::move(boxes); }

    State state() const { return state_; }
    // The command the next press sends: a resume once this pause's queue is paused.
    PrinterCommand pendingCommand() const {
        return pausedPrinter_.isEmpty() ? PrinterCommand::Pause : PrinterCommand::Resume;
    }
    // -1 running, 1 paused: the tool's historical PauseState.
    std::int16_t pauseState() const {
        return pendingCommand() == PrinterCommand::Resume ? std::int16_t(1) : std::int16_t(-1);
    }
    // The queue the resume goes to; empty while nothing is paused.
    const QString& pausedPrinter() const { return pausedPrinter_; }
    // A press (or the resume a poll triggered) is running: no other starts meanwhile.
    bool isBusy() const { return state_ == State::Pausing || state_ == State::Resuming; }
    bool isPolling() const;
    const QTimer* pollTimer() const { return timer_; }

    // The one entry of a state change: a pause from these texts, or the resume of this pause.
    void Command1_Click(const SettingTexts& texts);
    // The box of a failed send was closed: the pausing press goes on to its end.
    void sendFailureClosed();

    // Start-up: the settings file's texts for the boxes, and the default printer looked up off
    // this thread (defaultPrinterFound and defaultPrinterShown follow).
    SettingTexts LoadSettings();
    void lookUpDefaultPrinter();

    void Timer1_Timer();
    void CheckReplies(const SettingTexts& texts);

Q_SIGNALS:
    void stateChanged(vantrel::PauseController::State state);
    // The whole message area's new text.
    void message(const QString& text);
    // A line for below what the message area shows (it replaces the start message).
    void noticeAdded(const QString& text);
    // The request could not be sent: the window shows this text in a box and calls
    // sendFailureClosed() once it is closed.
    void sendFailed(const QString& boxText);
    // The wait cursor: on for the printer command and the send, off while a box waits.
    void busyChanged(bool busy);
    // A refused press: the cursor goes to this box.
    void focusBox(int box);
    void pressStarted();
    // Emitted when a press (or the resume a poll triggers) has run to its end, refused or not.
    void pressFinished();
    // Emitted when the pausing branch has finished: the timer runs and the settings were saved.
    void pauseCompleted();
    // Emitted when a poll has come back and its result has been applied (or dropped).
    void pollFinished();
    void defaultPrinterFound(const QString& name);
    // Emitted when the default printer's name asked for at start has come back (or not).
    void defaultPrinterShown();

private:
    void setState(State state);
    void SendPrinterCommand(std::function<void(const PrinterResult&)> done);
    void printerAnswered(const PrinterResult& result);
    void SendResumeRequest();
    void requestHandled(const SendResult& sent);
    void finishPausing();
    void SaveSettings();
    void pollReported(const PollReport& report);
    void showDefaultPrinter(const StartPrinter& found);
    // Back to the running state with this message: the pause is over, its polls dropped.
    void endPause(const QString& text);
    void finishPress(State state);

    ControllerBackends backends_;
    QPointer<QTimer> timer_;
    MobileLink* link_ = nullptr;
    std::function<SettingTexts()> boxes_;
    State state_ = State::Running;
    // The queue this pause paused: the one its resume goes to.
    QString pausedPrinter_;
    // The boxes as they stood when the press began: what the request and the save use.
    SettingTexts pressTexts_;
    // Each press has its own number; an answer for another press is dropped.
    std::uint64_t press_ = 0;
    bool awaitingRequest_ = false;
    bool awaitingBox_ = false;
    QString notSentText_;
    bool pressedSinceStart_ = false;
};

} // namespace vantrel
