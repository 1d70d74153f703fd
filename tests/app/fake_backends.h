// The controller's fakes plus a help viewer, for tests of the window's own logic.
#pragma once

#include "app/form1.h"
#include "fake_services.h"

#include <QPointer>
#include <deque>

namespace vantrel::test {

// Answers at once, before showPage returns, unless held; a held answer goes out by answer().
class FakeHelpViewer final : public HelpViewer {
public:
    void showPage(const QString& path, QObject* context, Done done) override {
        shown.push_back(path);
        if (hold) {
            pending.push_back({QPointer<QObject>(context), std::move(done)});
            return;
        }
        done(error);
    }
    // Answers the oldest held request, if the one who asked is still there.
    void answer(const Failure& failure) {
        if (pending.empty())
            return;
        auto [context, done] = std::move(pending.front());
        pending.pop_front();
        if (context)
            done(failure);
    }
    QStringList shown;
    Failure error;
    bool hold = false;
    std::deque<std::pair<QPointer<QObject>, Done>> pending;
};

struct FakeSet : FakeServices {
    std::shared_ptr<FakeHelpViewer> help = std::make_shared<FakeHelpViewer>();

    Form1Backends backends(int pollIntervalMs = 10000) const {
        Form1Backends b;
        b.printer = printer;
        b.mail = mail;
        b.sealer = sealer;
        b.help = help;
        b.settingsPath = dir.filePath(QStringLiteral("kovel.ini"));
        b.applicationDirectory = dir.path();
        b.helpDataDirectories = {dir.filePath(QStringLiteral("share"))};
        b.pollIntervalMs = pollIntervalMs;
        return b;
    }
};

// Backends for tests that only need a window to exist.
inline Form1Backends fakeBackends() {
    static FakeSet set;
    return set.backends();
}

} // namespace vantrel::test
