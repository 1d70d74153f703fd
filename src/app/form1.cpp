// Form1: construction, the Load steps, the settings file and the help page.
#include "form1.h"

#include "background.h"
#include "event_log.h"
#include "messages.h"
#include "mobile_link.h"
#include "settings/settings_file.h"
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
    link_ = new MobileLink(backends_.mail, backends_.clock, this);

    connect(link_, &MobileLink::requestHandled, this,
            [this](const SendResult& sent) { requestHandled(sent); });
    connect(link_, &MobileLink::pollReported, this,
            [this](const PollReport& report) { pollReported(report); });
    connect(link_, &MobileLink::pollEnded, this, [this] { Q_EMIT pollFinished(); });
    // During a press the boxes and the window itself take no input (see eventFilter).
    installEventFilter(this);
    for (QLineEdit* box : Text1)
        box->installEventFilter(this);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    connect(fend, &QAction::triggered, this, [this] { close(); });
    connect(help, &QAction::triggered, this, [this] { ShowHelpPage(); });

    Form_Load();
}

Form1::~Form1() {
    showBusy(false);
}

void Form1::Form_Load() {
    PauseState = -1;
    Timer1->stop();
    Timer1->setInterval(backends_.pollIntervalMs);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label1->setText(messages::kPrinterNameCaption);
    Label2->setText(messages::kOperationCaption);
    // Asked once, off this thread: a stalled spooler must not hold the window back. The label
    // fills when the answer comes; a press meanwhile looks the printer up anew anyway.
    Label3->clear();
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
    Label7->setText(messages::kStartMessage);
    Command1->setText(messages::kPauseCaption);
    Label5->setText(QStringLiteral("1"));
    LoadSettings();
    // A log that could not be opened is said once, below whatever the start shows.
    if (const QString notice = eventlog::openFailureNotice(); !notice.isEmpty())
        Label7->setText(Label7->text() + QChar(u'\n') + notice);
}

void Form1::showDefaultPrinter(const StartPrinter& found) {
    const DefaultPrinter& printer = found.printer;
    Label3->setText(printer.name);
    QString notice;
    if (!printer.name.isEmpty()) {
        eventlog::write(QStringLiteral("既定のプリンタ: %1").arg(printer.name));
        notice = texts::stoppedAtStartNotice(printer.name, found.state);
        if (!notice.isEmpty())
            eventlog::write(QStringLiteral("起動時のプリンタの状態: %1")
                                .arg(notice.section(QChar(u'\n'), 0, 0)));
    } else {
        notice = printer.ok() ? messages::kNoDefaultPrinter : texts::failureText(printer.failure);
        eventlog::write(QStringLiteral("既定のプリンタがありません: %1").arg(notice));
    }
    // A press since start has written the message area itself, and has looked the printer
    // up anew: a late answer from start-up must not repeat or overwrite what it said.
    if (!notice.isEmpty() && !pressedSinceStart_) {
        const QString text = Label7->text() == messages::kStartMessage
                                 ? notice
                                 : Label7->text() + QChar(u'\n') + notice;
        Label7->setText(text);
    }
    Q_EMIT defaultPrinterShown();
}

void Form1::LoadSettings() {
    const SettingsFile file(backends_.settingsPath, *backends_.sealer);
    const LoadResult loaded = file.load();
    for (int i = 0; i < kSettingCount; ++i)
        Text1[static_cast<std::size_t>(i)]->setText(loaded.texts[static_cast<std::size_t>(i)]);
    // setText clears each box's modified flag: from here on it is set only by the user's typing.
    keepSettingsFile_ = loaded.keepFile;
    if (!loaded.message.isEmpty()) {
        eventlog::write(QStringLiteral("設定ファイル: %1").arg(loaded.message));
        Label7->setText(loaded.message);
    }
}

void Form1::SaveSettings() {
    SettingTexts texts;
    bool allTyped = true;
    for (int i = 0; i < kSettingCount; ++i) {
        const QLineEdit* box = Text1[static_cast<std::size_t>(i)];
        texts[static_cast<std::size_t>(i)] = box->text();
        allTyped = allTyped && box->isModified();
    }
    const QString name = QFileInfo(backends_.settingsPath).fileName();
    // A file that could not be read may still hold the user's only copy of the settings: it is
    // replaced only by a full set of values the user typed.
    if (keepSettingsFile_ && !allTyped) {
        eventlog::write(QStringLiteral("読めなかった設定ファイル %1 は上書きしません").arg(name));
        Label7->setText(QStringLiteral("設定ファイル %1 は読み込めなかったので、上書きせずに残し"
                                       "ました。5 つの設定をすべて入力し直してから一時停止すると"
                                       "保存されます。")
                            .arg(name) +
                        QChar(u'\n') + messages::kWaitingLastLine);
        return;
    }
    const SettingsFile file(backends_.settingsPath, *backends_.sealer);
    const SaveResult saved = file.save(texts);
    // The pause itself stands: the queue is paused and the reply is still awaited.
    if (!saved.ok) {
        eventlog::write(QStringLiteral("設定を保存できません: %1").arg(saved.error));
        Label7->setText(saved.error + QChar(u'\n') + messages::kWaitingLastLine);
        return;
    }
    keepSettingsFile_ = false;
    if (!saved.notice.isEmpty())
        Label7->setText(saved.notice + QChar(u'\n') + messages::kWaitingLastLine);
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
