// Opens the help page in the desktop's browser through xdg-open, and hears how that went.
#include "desktop_help_viewer.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>

namespace vantrel {

namespace help_failures {

Failure openerDidNotStart(const QString& path, const QString& opener, const QString& raw) {
    return couldNotOpen(path, FailureKind::BrowserFailed, opener + QStringLiteral(": ") + raw);
}

Failure openerFailed(const QString& path, int exitCode, const QString& raw) {
    // xdg-open's exit codes: 2 no such file, 3 no tool (browser) found, 4 the action failed.
    switch (exitCode) {
    case 2:
        return couldNotOpen(path, FailureKind::FileMissing, raw);
    case 3:
        return couldNotOpen(path, FailureKind::NoBrowser, raw);
    default:
        return couldNotOpen(path, FailureKind::BrowserFailed, raw, exitCode);
    }
}

Failure openerCrashed(const QString& path, const QString& opener, const QString& raw) {
    return couldNotOpen(path, FailureKind::BrowserFailed, opener + QStringLiteral(": ") + raw);
}

} // namespace help_failures

namespace {

// One request: answered once, and only while the one who asked is still there.
class Request {
public:
    Request(QObject* context, HelpViewer::Done done) : context_(context), done_(std::move(done)) {}

    void answer(const Failure& failure) {
        if (answered_)
            return;
        answered_ = true;
        if (context_ && done_)
            done_(failure);
    }

    // The opener's last words, for the failure's detail; a browser that runs
    // under the opener may write a lot, so only the tail is kept.
    void keepErrors(const QByteArray& chunk) {
        constexpr qsizetype kKept = 2048;
        errors_ = (errors_ + chunk).right(kKept);
    }
    // The page's URL is left out: the failure gives the path already, and a long URL would
    // push the line past the message area's edge.
    QString lastErrorLine(const QString& url) const {
        const QStringList lines = QString::fromLocal8Bit(errors_).split(u'\n', Qt::SkipEmptyParts);
        QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
        line.remove(QStringLiteral(" '%1'").arg(url));
        line.remove(url);
        constexpr qsizetype kShown = 160;
        if (line.size() > kShown)
            line = line.left(kShown) + QStringLiteral("...");
        return line;
    }

private:
    QPointer<QObject> context_;
    HelpViewer::Done done_;
    bool answered_ = false;
    QByteArray errors_;
};

} // namespace

DesktopHelpViewer::DesktopHelpViewer() : DesktopHelpViewer(Options{}) {
}

DesktopHelpViewer::DesktopHelpViewer(Options options) : options_(std::move(options)) {
}

DesktopHelpViewer::~DesktopHelpViewer() {
    // Ending the tool ends the openers still running, not a browser one of them started: that
    // browser is a process of its own and stays open.
    for (QProcess* process : openers_.findChildren<QProcess*>()) {
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

int DesktopHelpViewer::runningOpeners() const {
    int running = 0;
    for (const QProcess* process : openers_.findChildren<QProcess*>())
        running += process->state() != QProcess::NotRunning;
    return running;
}

void DesktopHelpViewer::showPage(const QString& path, QObject* context, Done done) {
    namespace msg = help_failures;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    auto request = std::make_shared<Request>(context, std::move(done));
    if (!QFileInfo(absolute).isFile()) {
        QTimer::singleShot(0, &openers_,
                           [request, absolute] { request->answer(msg::missingPage(absolute)); });
        return;
    }

    auto* process = new QProcess(&openers_);
    process->setProgram(options_.opener);
    const QString url = QUrl::fromLocalFile(absolute).toString();
    process->setArguments({url});
    // Nothing reads what a browser under the opener writes, and nothing may wait on its input.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, request] { request->keepErrors(process->readAllStandardError()); });

    const QString opener = options_.opener;
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, request, absolute, opener](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // a crash also ends in finished()
                         request->answer(
                             msg::openerDidNotStart(absolute, opener, process->errorString()));
                         process->deleteLater();
                     });
    QObject::connect(
        process, &QProcess::finished, process,
        [process, request, absolute, opener, url](int code, QProcess::ExitStatus status) {
            request->keepErrors(process->readAllStandardError());
            if (status == QProcess::CrashExit)
                request->answer(msg::openerCrashed(absolute, opener, process->errorString()));
            else if (code != 0)
                request->answer(msg::openerFailed(absolute, code, request->lastErrorLine(url)));
            else
                request->answer({});
            process->deleteLater();
        });

    // Past the bound the opener keeps running (it may be the browser's foreground parent);
    // only the wait for its answer ends.
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    const int seconds = (options_.answerTimeoutMs + 999) / 1000;
    QObject::connect(timer, &QTimer::timeout, process, [request, absolute, seconds] {
        request->answer(msg::noAnswer(absolute, seconds));
    });
    timer->start(options_.answerTimeoutMs);
    process->start();
}

} // namespace vantrel
