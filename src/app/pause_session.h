// Everything one pause knows: the mailbox as it stood before the request, the headers already
// fetched, the request's time and the notices already shown. A new pause is a new object, so
// nothing of an earlier pause can leak into it.
#pragma once

#include "mail/mail_client.h"
#include "mail/reply_matcher.h"

#include <QDateTime>

namespace vantrel {

class PauseSession {
public:
    explicit PauseSession(QDateTime requestTime, QString requestId = {})
        : requestTime_(std::move(requestTime)) {
        mailbox_.requestId = std::move(requestId);
    }

    const QDateTime& requestTime() const { return requestTime_; }
    // The Message-ID (without angle brackets) of this pause's request.
    const QString& requestId() const { return mailbox_.requestId; }

    // The listing taken just before the request went out; a failed one leaves the Date rule.
    void setBaseline(const BaselineResult& listing);
    bool baselineKnown() const { return mailbox_.baselineKnown; }

    // Handed to RcvMail on a worker thread; only one poll of a pause runs at a time, and the
    // window's thread does not touch it meanwhile.
    PauseMailbox& mailbox() { return mailbox_; }

    // At most one poll of this pause at a time: a tick that falls due meanwhile is skipped.
    bool beginPoll();
    void endPoll() { polling_ = false; }
    bool isPolling() const { return polling_; }

    // What a poll's entries come to against this pause's request. The login names the
    // account's own server, whose Authentication-Results verdicts are trusted.
    ReplyJudgement judge(const QList<MailboxEntry>& entries, const QString& mobileAddress,
                         const PopLogin& login) const;

    // Which entry of a poll, if any, is the phone's reply to this pause's request.
    qsizetype findReplyIn(const QList<MailboxEntry>& entries, const QString& mobileAddress,
                          const PopLogin& login) const;

    // How many entries would have been the reply but for a forged sender the account's own
    // server recorded.
    qsizetype countForgedReplies(const QList<MailboxEntry>& entries, const QString& mobileAddress,
                                 const PopLogin& login) const;

    // The notices not shown yet during this pause: the one place that keeps each notice to
    // once per pause, whatever its figures have become since (see sameFinding).
    MailNotices takeNewNotices(const MailNotices& notices);

private:
    QDateTime requestTime_;
    PauseMailbox mailbox_;
    MailNotices noticesShown_;
    bool polling_ = false;
};

} // namespace vantrel
