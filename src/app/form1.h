// The tool's one window: its controls, start-up, the pause/resume controller and reply polling.
#pragma once

#include "help/help_viewer.h"
#include "mail/mail_client.h"
#include "printer/printer_queue.h"
#include "settings/password_sealer.h"
#include "settings/settings_file.h"

#include <QDateTime>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QFrame;

namespace vantrel {

class MobileLink;
struct PollReport;

// What start-up learns of the default printer: its name and its queue's state.
struct StartPrinter {
    DefaultPrinter printer;
    QueueState state;
};

// What the window talks to. The defaults are the real backends; tests hand in their own.
struct Form1Backends {
    std::shared_ptr<PrinterQueue> printer;
    std::shared_ptr<MailClient> mail;
    std::shared_ptr<PasswordSealer> sealer;
    std::shared_ptr<HelpViewer> help;
    QString settingsPath = QStringLiteral("kovel.ini"); // resolved against the current directory
    QString applicationDirectory;                       // empty: the executable's directory
    QStringList helpDataDirectories;                    // empty: the installed data directories
    int pollIntervalMs = 10000;                         // only tests shorten it
    std::function<QDateTime()> clock;                   // empty: the system clock

    static Form1Backends real();
};

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(Form1Backends backends, QWidget* parent = nullptr);
    ~Form1() override;

    // The button's procedure; also called by CheckReplies when the reply is found.
    void Command1_Click();

    std::int16_t pauseState() const { return PauseState; }
    // A press (or the resume a poll triggered) is running: the boxes take no input meanwhile.
    bool isBusy() const { return pressInProgress_; }
    bool isPolling() const;

    // The controls, by the names the rest of the tool uses.
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    std::array<QLabel*, 5> Label4{};
    std::array<QLineEdit*, 5> Text1{};
    QPushButton* Command1 = nullptr;
    QFrame* Line1 = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* f = nullptr;
    QAction* fend = nullptr;
    QAction* help = nullptr;

Q_SIGNALS:
    // Emitted when a press (or the resume a poll triggers) has run to its end.
    void pressFinished();
    // Emitted when a poll has come back and its result has been applied (or dropped).
    void pollFinished();
    // Emitted when the pausing branch has finished: the timer runs and the settings were saved.
    void pauseCompleted();
    // Emitted when the default printer's name asked for at start has come back (or not).
    void defaultPrinterShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls(); // form1_layout.cpp
    void Form_Load();
    void LoadSettings();
    void SaveSettings();
    void ShowHelpPage();
    void SendPrinterCommand(std::function<void(const PrinterResult&)> done);
    void SendResumeRequest(std::function<void()> done); // module1.cpp
    void CheckReplies();                                // module1.cpp
    void Timer1_Timer();
    void showDefaultPrinter(const StartPrinter& found);
    void beginPress();
    void finishPress();
    // Back to the running state with this message: the pause is over, its polls dropped.
    void endPauseState(const QString& message);
    void showBusy(bool busy);
    void requestHandled(const SendResult& sent); // module1.cpp
    void pollReported(const PollReport& report); // module1.cpp
    PopLogin popLogin() const;                   // module1.cpp
    SettingTexts boxTexts() const;

    Form1Backends backends_;
    MobileLink* link_ = nullptr;
    // The queue this pause paused: the one its resume goes to.
    QString pausedPrinter_;
    std::int16_t PauseState = -1;
    bool pressInProgress_ = false;
    bool pressedSinceStart_ = false;
    bool restoreFocus_ = false;
    bool busyCursorShown_ = false;
    // The boxes as they stood when the press began: what the request uses.
    SettingTexts pressTexts_;
    std::function<void()> requestDone_;
};

} // namespace vantrel
