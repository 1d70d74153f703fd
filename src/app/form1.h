// The tool's one window: its controls and start-up; it shows what the pause controller says.
#pragma once

#include "help/help_viewer.h"
#include "pause_controller.h"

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
    ControllerBackends controllerBackends() const {
        return {printer, mail, sealer, settingsPath, pollIntervalMs, clock};
    }
};

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(Form1Backends backends, QWidget* parent = nullptr);
    ~Form1() override;

    // The button's procedure: the boxes as they stand go to the controller.
    void Command1_Click();

    PauseController* controller() const { return controller_; }
    std::int16_t pauseState() const { return controller_->pauseState(); }
    // A press (or the resume a poll triggered) is running: the boxes take no input meanwhile.
    bool isBusy() const { return controller_->isBusy(); }
    bool isPolling() const { return controller_->isPolling(); }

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
    void ShowHelpPage();
    void showState();
    void showNotice(const QString& notice);
    void showSendFailure(const QString& boxText); // module1.cpp
    void beginPress();
    void finishPress();
    void showBusy(bool busy);
    SettingTexts boxTexts() const;

    Form1Backends backends_;
    PauseController* controller_ = nullptr;
    bool restoreFocus_ = false;
    bool busyCursorShown_ = false;
};

} // namespace vantrel
