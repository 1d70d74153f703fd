// The request and the polls, each holding the pause it belongs to.
#include "mobile_link.h"

#include "background.h"
#include "event_log.h"
#include "messages.h"
#include "texts/failure_texts.h"

#include "mail/mail_mime.h"
#include "texts/failure_texts.h"
#include "texts/notice_texts.h"

namespace vantrel {

namespace {

struct RequestOutcome {
    BaselineResult baseline;
    SendResult sent;
};

// Counts and reasons only: never an address, a subject or anything else a mail holds.
void logPoll(const PollReport& report) {
    if (!report.ok) {
        eventlog::write(QStringLiteral("受信確認: 失敗: %1").arg(report.error));
        return;
    }
    if (report.loginDeferred) {
        eventlog::write(QStringLiteral("受信確認: サーバーのログイン間隔が過ぎていないので見送り"));
        return;
    }
    eventlog::write(QStringLiteral("受信確認: 新着 %1 通、返信 %2、成りすましと判定 %3 通")
                        .arg(report.messageCount)
                        .arg(report.replyFound ? QStringLiteral("あり") : QStringLiteral("なし"))
                        .arg(report.forgedCount));
}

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
    // Made here, so that the pause knows which request its reply must answer.
    request.messageId = newMessageId(settings[kAccount]);
    const PopLogin login{settings[kPopServer], settings[kAccount], settings[kPassword]};

    auto session = std::make_shared<PauseSession>(clock_(), request.messageId);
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
            if (outcome.baseline.ok())
                eventlog::write(QStringLiteral("依頼前のメールボックス: %1 通")
                                    .arg(outcome.baseline.uidls.size()));
            else
                eventlog::write(QStringLiteral("依頼前のメールボックスを読めません (日付で判定"
                                               "します): %1")
                                    .arg(texts::failureText(outcome.baseline.failure)));
            eventlog::write(
                outcome.sent.ok()
                    ? QStringLiteral("依頼メールを送信しました")
                    : texts::failureText(outcome.sent.failure).replace(QChar(u'\n'), QChar(u' ')));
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
        [this, session, mobileAddress, login](const PollResult& result) {
            session->endPoll();
            if (session == current_) {
                PollReport report;
                if (result.failure)
                    report.error = texts::failureText(result.failure);
                report.ok = result.ok();
                report.loginDeferred = result.loginDeferred;
                report.messageCount = result.entries.size();
                MailNotices notices = result.notices;
                MailNotices replyFindings;
                // The one place that decides whether a listed message is the reply; every rule
                // about the sender (a forged reply among them) belongs behind findReplyIn.
                if (result.ok()) {
                    const ReplyJudgement judgement =
                        session->judge(result.entries, mobileAddress, login);
                    report.replyFound = judgement.reply >= 0;
                    report.forgedCount = judgement.forged.size();
                    replyFindings = replyNotices(judgement);
                    notices += replyFindings;
                }
                // A found reply resumes and its notice leaves the message area at once: the
                // log keeps why a reply was or was not taken.
                for (const MailNotice& notice : session->takeNewNotices(notices)) {
                    const QString text = texts::noticeText(notice);
                    report.newNotices.append(text);
                    if (replyFindings.contains(notice))
                        eventlog::write(QStringLiteral("受信確認: %1").arg(text));
                }
                logPoll(report);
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
