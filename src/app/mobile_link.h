// The mail side of the tool: the request to the phone at a pause and the polls for its reply.
// Network I/O runs on the thread pool; the signals come on the thread that owns the link.
#pragma once

#include "mail/mail_client.h"
#include "pause_session.h"
#include "settings/settings_file.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>

namespace vantrel {

// What one poll of the current pause came to, for the window to show or act on.
struct PollReport {
    bool ok = false;
    QString error;              // Japanese reason when !ok
    QStringList newNotices;     // notices not shown before in this pause
    bool replyFound = false;    // an entry is the phone's reply to this pause's request
    qsizetype messageCount = 0; // entries the poll brought back (new since the baseline)
    qsizetype forgedCount = 0;  // of those, replies refused for a recorded forged sender
    bool loginDeferred = false; // no login: the server's login delay had not passed yet
};

class MobileLink : public QObject {
    Q_OBJECT

public:
    MobileLink(std::shared_ptr<MailClient> mail, std::function<QDateTime()> clock,
               QObject* parent = nullptr);

    // Starts a new pause and sends its request from these settings: first the mailbox's
    // listing (what is there now can never be the reply), then the mail. requestHandled follows.
    void sendRequest(const SettingTexts& settings);

    // Polls the current pause's mailbox with this login, unless that pause has a poll running
    // or there is no pause. Returns whether a poll started.
    bool poll(const PopLogin& login, const QString& mobileAddress);

    // The pause is over: whatever its request or polls still bring back is dropped.
    void endPause();

    bool hasPause() const { return current_ != nullptr; }
    bool isPolling() const { return current_ && current_->isPolling(); }

Q_SIGNALS:
    void requestHandled(const vantrel::SendResult& sent);
    // Only for polls of the pause that is still current.
    void pollReported(const vantrel::PollReport& report);
    // After every poll, reported or dropped.
    void pollEnded();

private:
    std::shared_ptr<MailClient> mail_;
    std::function<QDateTime()> clock_;
    std::shared_ptr<PauseSession> current_;
};

} // namespace vantrel
