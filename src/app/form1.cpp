// Form1: construction, the Load steps, what the controller says, and the help page.
#include "form1.h"

#include "event_log.h"
#include "messages.h"
#include "texts/failure_texts.h"
#include "texts/printer_texts.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace vantrel {

Form1::Form1(Form1Backends backends, QWidget* parent)
    : QMainWindow(parent), backends_(std::move(backends)) {
    if (!backends_.clock)
        backends_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (backends_.applicationDirectory.isEmpty())
        backends_.applicationDirectory = QCoreApplication::applicationDirPath();
    if (backends_.helpDataDirectories.isEmpty())
        backends_.helpDataDirectories =
            QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);

    createControls();
    controller_ = new PauseController(backends_.controllerBackends(), Timer1, this);
    controller_->setBoxReader([this] { return boxTexts(); });

    connect(controller_, &PauseController::stateChanged, this, [this] { showState(); });
    connect(controller_, &PauseController::message, Label7, &QLabel::setText);
    connect(controller_, &PauseController::noticeAdded, this,
            [this](const QString& notice) { showNotice(notice); });
    connect(controller_, &PauseController::sendFailed, this,
            [this](const QString& boxText) { showSendFailure(boxText); });
    connect(controller_, &PauseController::busyChanged, this,
            [this](bool busy) { showBusy(busy); });
    connect(controller_, &PauseController::focusBox, this, [this](int box) {
        // The cursor goes to that box, nothing selected, so a stray key replaces nothing.
        Text1[static_cast<std::size_t>(box)]->setFocus(Qt::OtherFocusReason);
    });
    connect(controller_, &PauseController::pressStarted, this, [this] { beginPress(); });
    connect(controller_, &PauseController::pressFinished, this, [this] { finishPress(); });
    connect(controller_, &PauseController::pauseCompleted, this, &Form1::pauseCompleted);
    connect(controller_, &PauseController::pollFinished, this, &Form1::pollFinished);
    connect(controller_, &PauseController::defaultPrinterFound, Label3, &QLabel::setText);
    connect(controller_, &PauseController::defaultPrinterShown, this, &Form1::defaultPrinterShown);
    // During a press the boxes and the window itself take no input (see eventFilter).
    installEventFilter(this);
    for (QLineEdit* box : Text1)
        box->installEventFilter(this);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(fend, &QAction::triggered, this, [this] { close(); });
    connect(help, &QAction::triggered, this, [this] { ShowHelpPage(); });

    Form_Load();
}

Form1::~Form1() {
    showBusy(false);
}

void Form1::Form_Load() {
    Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label1->setText(messages::kPrinterNameCaption);
    Label2->setText(messages::kOperationCaption);
    // The label fills when the answer comes.
    Label3->clear();
    controller_->lookUpDefaultPrinter();
    Label7->setText(messages::kStartMessage);
    showState();
    LoadSettings();
    // A log that could not be opened is said once, below whatever the start shows.
    if (const QString notice = eventlog::openFailureNotice(); !notice.isEmpty())
        Label7->setText(Label7->text() + QChar(u'\n') + notice);
}

// The button's caption and Label5 show the command the next press sends.
void Form1::showState() {
    const bool resume = controller_->pendingCommand() == PrinterCommand::Resume;
    Command1->setText(resume ? messages::kResumeCaption : messages::kPauseCaption);
    Label5->setText(resume ? QStringLiteral("2") : QStringLiteral("1"));
}

void Form1::showNotice(const QString& notice) {
    const QString text =
        Label7->text() == messages::kStartMessage ? notice : Label7->text() + QChar(u'\n') + notice;
    Label7->setText(text);
}

void Form1::LoadSettings() {
    const SettingTexts texts = controller_->LoadSettings();
    for (int i = 0; i < kSettingCount; ++i)
        Text1[static_cast<std::size_t>(i)]->setText(texts[static_cast<std::size_t>(i)]);
    // setText clears each box's modified flag: from here on it is set only by the user's typing.
}

void Form1::ShowHelpPage() {
    const QString page =
        findHelpPage(backends_.applicationDirectory, backends_.helpDataDirectories);
    // The window goes on at once; a page that could not be opened is reported when the viewer
    // knows, and not at all once the window has gone.
    backends_.help->showPage(page, this, [this](const Failure& failure) {
        if (failure) {
            eventlog::write(texts::failureLine(failure));
            Label7->setText(texts::helpFailureText(failure));
        }
    });
}

} // namespace vantrel
