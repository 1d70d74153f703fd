// Module1: the mail side of a pause as the window sees it; the work is MobileLink's.
#include "form1.h"

#include "event_log.h"
#include "messages.h"
#include "mobile_link.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace vantrel {

// The mailbox login as the boxes hold it now, saved or not.
PopLogin Form1::popLogin() const {
    return {Text1[kPopServer]->text(), Text1[kAccount]->text(), Text1[kPassword]->text()};
}

void Form1::SendResumeRequest(std::function<void()> done) {
    requestDone_ = std::move(done);
    link_->sendRequest(pressTexts_);
}

void Form1::requestHandled(const SendResult& sent) {
    // The send is over; the box below waits for the user, not for the network.
    showBusy(false);
    auto done = std::move(requestDone_);
    requestDone_ = nullptr;
    if (sent.ok()) {
        done();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                                messages::sendErrorBoxText(sent.failure), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("SendErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this, failure = sent.failure, done] {
        // The waiting message would say the request went to the phone; it did not.
        Label7->setText(messages::requestNotSent(failure));
        done();
    });
    box->open();
}

void Form1::CheckReplies() {
    // Not in the middle of a press (a resume under way ends the pause anyway); the link skips
    // the tick when there is no pause or this pause's previous poll is still out.
    if (pressInProgress_)
        return;
    link_->poll(popLogin(), Text1[kMobileAddress]->text());
}

// Only polls of the pause still current get here (MobileLink drops the others).
void Form1::pollReported(const PollReport& report) {
    QStringList lines = report.newNotices;
    if (!report.ok) {
        // It stays until something else is written, so it says when it was true.
        lines.push_back(messages::pollFailedAt(report.error, backends_.clock()));
    } else if (!lines.isEmpty()) {
        lines.push_back(messages::kWaitingLastLine);
    }
    if (!lines.isEmpty())
        Label7->setText(lines.join(QChar(u'\n')));
    if (report.replyFound) {
        eventlog::write(QStringLiteral("携帯からの返信で再開します"));
        Command1_Click();
    }
}

} // namespace vantrel
