// Opens the help page in the desktop's default browser through ShellExecuteW, on a thread of its
// own, and hears how that went.
#include "shell_help_viewer_win.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

namespace vantrel {

std::intptr_t shellExecuteOpen(const std::wstring& path) {
    // The shell's handlers may be COM objects: an apartment of this thread's own, and no DDE
    // through OLE1, as Microsoft asks of ShellExecute's callers.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto code = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com))
        CoUninitialize();
    return code;
}

namespace help_failures {

Failure shellExecuteFailed(const QString& path, std::intptr_t code) {
    if (code > 32)
        return {};
    const QString detail = QStringLiteral("ShellExecute: %1").arg(code);
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return missingPage(path);
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
        return couldNotOpen(path, FailureKind::NoBrowser, detail);
    default: // SE_ERR_ACCESSDENIED included: the file or the browser was not let open
        return couldNotOpen(path, FailureKind::BrowserFailed, detail, static_cast<int>(code));
    }
}

} // namespace help_failures

// What an opener's thread shares with the viewer: where to send its code, cleared (under the
// lock) when the viewer goes, so a late code is dropped instead of sent to nothing.
struct ShellHelpViewer::Relay {
    std::mutex mutex;
    ShellHelpViewer* viewer = nullptr;
    std::atomic<int> running{0};
};

// One request, on the window's thread only: answered once, and only while the asker is there.
struct ShellHelpViewer::Pending {
    QString path;
    QPointer<QObject> context;
    Done done;
    bool answered = false;

    void answer(const Failure& failure) {
        if (answered)
            return;
        answered = true;
        if (context && done)
            done(failure);
    }
};

ShellHelpViewer::ShellHelpViewer() : ShellHelpViewer(Options{}) {
}

ShellHelpViewer::ShellHelpViewer(Options options)
    : options_(std::move(options)), relay_(std::make_shared<Relay>()) {
    relay_->viewer = this;
}

ShellHelpViewer::~ShellHelpViewer() {
    // A thread still inside ShellExecute cannot be stopped; it ends on its own, unheard. A
    // browser it started stays open.
    const std::lock_guard lock(relay_->mutex);
    relay_->viewer = nullptr;
}

int ShellHelpViewer::runningOpeners() const {
    return relay_->running.load();
}

void ShellHelpViewer::showPage(const QString& path, QObject* context, Done done) {
    namespace msg = help_failures;
    const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    auto pending = std::make_shared<Pending>(Pending{absolute, context, std::move(done)});
    if (!QFileInfo(absolute).isFile()) {
        QTimer::singleShot(0, &answers_,
                           [pending, absolute] { pending->answer(msg::missingPage(absolute)); });
        return;
    }

    const std::uint64_t id = ++lastId_;
    pending_.emplace(id, pending);
    const int seconds = (options_.answerTimeoutMs + 999) / 1000;
    QTimer::singleShot(options_.answerTimeoutMs, &answers_, [this, id, absolute, seconds] {
        const auto found = pending_.find(id);
        if (found == pending_.end())
            return;
        found->second->answer(msg::noAnswer(absolute, seconds));
        pending_.erase(found);
    });

    relay_->running.fetch_add(1);
    // Only copies of plain data cross to the thread; the answer is made back on this one.
    std::thread([relay = relay_, open = options_.open, page = absolute.toStdWString(), id] {
        const std::intptr_t code = open(page);
        {
            const std::lock_guard lock(relay->mutex);
            if (ShellHelpViewer* viewer = relay->viewer)
                QMetaObject::invokeMethod(
                    &viewer->answers_, [viewer, id, code] { viewer->finish(id, code); },
                    Qt::QueuedConnection);
        }
        relay->running.fetch_sub(1);
    }).detach();
}

void ShellHelpViewer::finish(std::uint64_t id, std::intptr_t code) {
    const auto found = pending_.find(id);
    if (found == pending_.end())
        return; // answered at the bound already
    const std::shared_ptr<Pending> pending = found->second;
    pending_.erase(found);
    pending->answer(help_failures::shellExecuteFailed(pending->path, code));
}

} // namespace vantrel
