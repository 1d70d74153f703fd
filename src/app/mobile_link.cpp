// The request and the polls, each holding the pause it belongs to.
#include "mobile_link.h"

#include "background.h"
#include "messages.h"

namespace vantrel {

namespace {

struct RequestOutcome {
    BaselineResult baseline;
    SendResult sent;
};

} // namespace

MobileLink::MobileLink(std::shared_ptr<MailClient> mail, std::function<QDateTime()> clock,
                       QObject* parent)
    : QObject(parent), mail_(std::move(mail)), clock_(std::move(clock)) {
}

void MobileLink::sendRequest(const SettingTexts& settings) {
    SmtpRequest request;
    request.server = settings[kSmtpServer];
    request.to = settings[kMobileAddress];
    request.from = settings[kAccount];
    request.password = settings[kPassword];
    request.subject = kResumeKeyword;
    request.body = messages::kRequestBody;
    const PopLogin login{settings[kPopServer], settings[kAccount], settings[kPassword]};

    auto session = std::make_shared<PauseSession>(clock_());
    current_ = session;
    auto mail = mail_;
    runInBackground(
        this,
        [mail, request, login] {
            RequestOutcome outcome;
            outcome.baseline = mail->RcvBaseline(login);
            outcome.sent = mail->SendMail(request);
            return outcome;
        },
        [this, session](const RequestOutcome& outcome) {
            session->setBaseline(outcome.baseline);
            // The press that sent it waits for this answer, so it is always handed back.
            Q_EMIT requestHandled(outcome.sent);
        });
}

bool MobileLink::poll(const PopLogin& login, const QString& mobileAddress) {
    auto session = current_;
    if (!session || !session->beginPoll())
        return false;
    auto mail = mail_;
    runInBackground(
        this, [mail, login, session] { return mail->RcvMail(login, session->mailbox()); },
        [this, session, mobileAddress](const PollResult& result) {
            session->endPoll();
            if (session == current_) {
                PollReport report;
                report.ok = result.ok;
                report.error = result.error;
                report.newNotices = session->takeNewNotices(result.notices);
                // The one place that decides whether a listed message is the reply; every rule
                // about the sender (a forged reply among them) belongs behind findReplyIn.
                if (result.ok)
                    report.replyFound = session->findReplyIn(result.entries, mobileAddress) >= 0;
                Q_EMIT pollReported(report);
            }
            Q_EMIT pollEnded();
        });
    return true;
}

void MobileLink::endPause() {
    current_.reset();
}

} // namespace vantrel
