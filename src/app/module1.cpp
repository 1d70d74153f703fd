// The mail side of a pause: the request to the phone and the polls for its reply.
#include "form1.h"

#include "background.h"
#include "mail/reply_matcher.h"
#include "messages.h"
#include "settings/settings_file.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace vantrel {

namespace {

struct RequestOutcome {
    BaselineResult baseline;
    SendResult sent;
};

} // namespace

// The mailbox login as the boxes hold it now, saved or not.
PopLogin Form1::popLogin() const {
    return {Text1[kPopServer]->text(), Text1[kAccount]->text(), Text1[kPassword]->text()};
}

void Form1::SendResumeRequest(std::function<void()> done) {
    SmtpRequest request;
    request.server = Text1[kSmtpServer]->text();
    request.to = Text1[kMobileAddress]->text();
    request.from = Text1[kAccount]->text();
    request.password = Text1[kPassword]->text();
    request.subject = kResumeKeyword;
    request.body = messages::kRequestBody;
    const PopLogin login = popLogin();

    ++pauseGeneration_;
    pauseMailbox_ = std::make_shared<PauseMailbox>();
    requestTime_ = backends_.clock();

    auto mail = backends_.mail;
    runInBackground(
        this,
        [mail, request, login] {
            // What is in the mailbox just before the request goes out can never be the reply.
            RequestOutcome outcome;
            outcome.baseline = mail->RcvBaseline(login);
            outcome.sent = mail->SendMail(request);
            return outcome;
        },
        [this, done = std::move(done)](const RequestOutcome& outcome) {
            pauseMailbox_->baselineKnown = outcome.baseline.ok;
            for (const QString& uidl : outcome.baseline.uidls)
                pauseMailbox_->baseline.insert(uidl);
            if (outcome.sent.ok) {
                done();
                return;
            }
            auto* box = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                                        QStringLiteral("エラー") + outcome.sent.error,
                                        QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("SendErrorBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::ApplicationModal);
            connect(box, &QMessageBox::finished, this, [done] { done(); });
            box->open();
        });
}

void Form1::CheckReplies() {
    // A poll still running when the next tick falls due is not doubled.
    if (pollInProgress_ || PauseState != 1 || !pauseMailbox_)
        return;
    pollInProgress_ = true;
    const PopLogin login = popLogin();
    const quint64 generation = pauseGeneration_;
    auto mailbox = pauseMailbox_;
    auto mail = backends_.mail;
    runInBackground(
        this, [mail, login, mailbox] { return mail->RcvMail(login, *mailbox); },
        [this, generation, mailbox](const PollResult& listing) {
            pollInProgress_ = false;
            if (generation != pauseGeneration_ || PauseState != 1) {
                Q_EMIT pollFinished();
                return;
            }
            if (!listing.ok) {
                Label7->setText(listing.error);
            } else {
                const ReplyCriteria criteria{Text1[kMobileAddress]->text(), mailbox->baselineKnown,
                                             requestTime_};
                if (findReply(listing.entries, criteria) >= 0)
                    Command1_Click();
            }
            Q_EMIT pollFinished();
        });
}

} // namespace vantrel
