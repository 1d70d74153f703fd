// One pause's state without a window: the baseline, one poll at a time, notices once each.
#include "app/mobile_link.h"
#include "app/pause_session.h"
#include "app/texts/notice_texts.h"
#include "mail/mail_mime.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

using namespace vantrel;

namespace {

MailboxEntry reply(const QString& uidl, const QDateTime& date) {
    MailboxEntry entry;
    entry.uidl = uidl;
    entry.fromAddress = QStringLiteral("taro@docomo.ne.jp");
    entry.subject = QStringLiteral("Re: print_job_resume");
    entry.date = date;
    return entry;
}

const PopLogin kLogin{QStringLiteral("pop3s://mx.example.test"), QStringLiteral("pc@example.test"),
                      QStringLiteral("secret")};

// The mailbox as header blocks: RcvMail reads them as the real client does (parseHeaderBlock,
// then judged against the pause).
class BlockMailClient final : public MailClient {
public:
    SendResult SendMail(const SmtpRequest& request) override {
        QMutexLocker lock(&mutex);
        sent.push_back(request);
        return {};
    }
    BaselineResult RcvBaseline(const PopLogin&) override { return {}; }
    PollResult RcvMail(const PopLogin& login, PauseMailbox& pause) override {
        QMutexLocker lock(&mutex);
        PollResult result;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            MailboxEntry entry = parseHeaderBlock(blocks.at(i));
            judgeEntry(entry, ReplyCriteria(QString(), true, QDateTime(), login.user, login.server,
                                            pause.requestId));
            entry.uidl = QString::number(i + 1);
            result.entries.append(entry);
        }
        return result;
    }
    QMutex mutex;
    QList<SmtpRequest> sent;
    QList<QByteArray> blocks;
};

QByteArray replyBlock(const QDateTime& date, const QByteArray& extra = {}) {
    return "From: <taro@docomo.ne.jp>\r\nSubject: Re: print_job_resume\r\nDate: " +
           date.toString(Qt::RFC2822Date).toLatin1() + "\r\n" + extra + "\r\n";
}

} // namespace

class PauseSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKnownBaselineStillNeedsAFreshDate() {
        const QDateTime requested(QDate(2026, 12, 22), QTime(10, 0), Qt::UTC);
        PauseSession session(requested);
        BaselineResult listing;
        listing.uidls = {QStringLiteral("a"), QStringLiteral("b")};
        session.setBaseline(listing);
        QVERIFY(session.baselineKnown());
        QCOMPARE(session.mailbox().baseline.size(), 2);
        // RcvMail lists only what is not in the baseline, but a server that renumbers its ids
        // makes an old message look new: the Date decides as well.
        const QList<MailboxEntry> entries{reply(QStringLiteral("c"), requested.addSecs(30))};
        QCOMPARE(session.findReplyIn(entries, QStringLiteral("taro@docomo.ne.jp"), kLogin), 0);
        QCOMPARE(session.findReplyIn(entries, QStringLiteral("hanako@docomo.ne.jp"), kLogin), -1);
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("d"), requested.addDays(-1))},
                                     QStringLiteral("taro@docomo.ne.jp"), kLogin),
                 -1);
    }

    void aFailedBaselineFallsBackToTheDate() {
        const QDateTime requested(QDate(2026, 12, 22), QTime(10, 0), Qt::UTC);
        PauseSession session(requested);
        BaselineResult listing;
        listing.failure = {FailureStep::ListMailbox,
                           FailureKind::ConnectionCut,
                           QStringLiteral("mx.example.test:995"),
                           {},
                           Remedy::None};
        listing.uidls = {QStringLiteral("stale")}; // a failed listing's leftovers count for nothing
        session.setBaseline(listing);
        QVERIFY(!session.baselineKnown());
        QVERIFY(session.mailbox().baseline.isEmpty());
        const QString mobile = QStringLiteral("taro@docomo.ne.jp");
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("x"), requested.addSecs(-600))}, mobile,
                                     kLogin),
                 -1);
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("x"), requested.addSecs(-60))}, mobile,
                                     kLogin),
                 0);
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("x"), QDateTime())}, mobile, kLogin),
                 -1);
    }

    // The account's own server recorded a failed DMARC check: that reply is reported, not taken.
    void aForgedReplyIsCountedNotTaken() {
        const QDateTime requested(QDate(2026, 12, 22), QTime(10, 0), Qt::UTC);
        PauseSession session(requested);
        BaselineResult listing;
        session.setBaseline(listing);
        const QString mobile = QStringLiteral("taro@docomo.ne.jp");
        MailboxEntry forged = reply(QStringLiteral("f"), requested);
        forged.authStamps = {readAuthStamp("mx.example.test; dmarc=fail header.from=docomo.ne.jp",
                                           QStringLiteral("docomo.ne.jp"))};
        QCOMPARE(session.findReplyIn({forged}, mobile, kLogin), -1);
        QCOMPARE(session.countForgedReplies({forged}, mobile, kLogin), 1);
        // The same verdict from a server that is not the account's own decides nothing.
        forged.authStamps = {readAuthStamp("mx.elsewhere.test; dmarc=fail header.from=docomo.ne.jp",
                                           QStringLiteral("docomo.ne.jp"))};
        QCOMPARE(session.findReplyIn({forged}, mobile, kLogin), 0);
        QCOMPARE(session.countForgedReplies({forged}, mobile, kLogin), 0);
    }

    // The link makes the request's id, sends it, and judges the replies by it; each refusal
    // is said once per pause, in the message area's words.
    void theLinkJudgesRepliesByItsRequestAndSaysWhyOnce() {
        auto mail = std::make_shared<BlockMailClient>();
        const QDateTime now = QDateTime::currentDateTime();
        MobileLink link(mail, [now] { return now; });
        QSignalSpy handled(&link, &MobileLink::requestHandled);
        QSignalSpy reported(&link, &MobileLink::pollReported);
        SettingTexts settings;
        settings[kPopServer] = kLogin.server;
        settings[kSmtpServer] = QStringLiteral("smtp.example.test");
        settings[kAccount] = kLogin.user;
        settings[kPassword] = kLogin.password;
        settings[kMobileAddress] = QStringLiteral("taro@docomo.ne.jp");
        link.sendRequest(settings);
        QVERIFY(handled.wait(5000));
        QString requestId;
        {
            QMutexLocker lock(&mail->mutex);
            QCOMPARE(mail->sent.size(), 1);
            requestId = mail->sent.first().messageId;
        }
        QVERIFY(isRequestMessageId(requestId));
        QVERIFY(requestId.endsWith(QStringLiteral("@example.test")));

        auto pollOnce = [&]() -> PollReport {
            reported.clear();
            if (!link.poll(kLogin, settings[kMobileAddress]))
                return {};
            if (!reported.wait(5000))
                return {};
            return reported.first().first().value<PollReport>();
        };
        {
            QMutexLocker lock(&mail->mutex);
            mail->blocks = {
                // An own-server verdict that cannot be read.
                replyBlock(now, "Authentication-Results: mx.example.test; dmarc=(x)\r\n"),
                // An old reply, and a fresh one to an earlier request.
                replyBlock(now.addDays(-300)),
                replyBlock(now, "In-Reply-To: <vantrel-request.00000000000000000000000000000000"
                                "@example.test>\r\n"),
                // Our own request come back.
                buildRequestMessage(SmtpRequest{QString(), settings[kMobileAddress],
                                                settings[kMobileAddress], QString(), kResumeKeyword,
                                                QStringLiteral("x")},
                                    now, newMessageId(settings[kMobileAddress]))};
        }
        const PollReport first = pollOnce();
        QVERIFY(first.ok);
        QVERIFY(!first.replyFound);
        // The stamp-less ones also say that a forged reply would look the same.
        QStringList expected;
        for (NoticeKind kind : {NoticeKind::CannotTellReply, NoticeKind::StaleReply,
                                NoticeKind::OtherThreadReply, NoticeKind::UnknownStamp})
            expected.append(texts::noticeText(mailNotice(kind)));
        QCOMPARE(first.newNotices, expected);
        const PollReport second = pollOnce();
        QVERIFY(second.ok);
        QVERIFY(!second.replyFound);
        QVERIFY(second.newNotices.isEmpty());
        {
            QMutexLocker lock(&mail->mutex);
            mail->blocks.append(replyBlock(now, "In-Reply-To: <" + requestId.toLatin1() + ">\r\n"));
        }
        const PollReport third = pollOnce();
        QVERIFY(third.ok);
        QVERIFY(third.replyFound);
    }

    void onePollAtATime() {
        PauseSession session(QDateTime::currentDateTimeUtc());
        QVERIFY(session.beginPoll());
        QVERIFY(session.isPolling());
        QVERIFY(!session.beginPoll());
        session.endPoll();
        QVERIFY(!session.isPolling());
        QVERIFY(session.beginPoll());
    }

    // The one place that keeps each notice to once per pause: the mail side reports a condition
    // at every poll that finds it, with figures that move on.
    void eachNoticeOnce() {
        PauseSession session(QDateTime::currentDateTimeUtc());
        const QString place = QStringLiteral("mx.example.test:995");
        MailNotice skipped = mailNotice(NoticeKind::SkippedMessage, place, 2);
        skipped.skip = SkipReason::HeaderRefused;
        const MailNotice noUidl = mailNotice(NoticeKind::LacksUidl, place);
        QCOMPARE(session.takeNewNotices({skipped, skipped}), MailNotices{skipped});
        QCOMPARE(session.takeNewNotices({skipped, noUidl}), MailNotices{noUidl});
        QVERIFY(session.takeNewNotices({noUidl, skipped}).isEmpty());
        // Another message skipped, or another server, is another finding.
        MailNotice other = skipped;
        other.message = 5;
        const MailNotice elsewhere = mailNotice(NoticeKind::LacksUidl, QStringLiteral("b:995"));
        QCOMPARE(session.takeNewNotices({other, elsewhere}), (MailNotices{other, elsewhere}));
        // The same finding with its figures moved on is not said again.
        MailNotice unread = mailNotice(NoticeKind::HeadersNotRead, place);
        unread.count = 3;
        QCOMPARE(session.takeNewNotices({unread}), MailNotices{unread});
        unread.count = 4;
        unread.detail = QStringLiteral("-ERR slow");
        QVERIFY(session.takeNewNotices({unread}).isEmpty());
        // Another pause has heard nothing yet.
        PauseSession next(QDateTime::currentDateTimeUtc());
        QCOMPARE(next.takeNewNotices({skipped}), MailNotices{skipped});
    }
};

QTEST_GUILESS_MAIN(PauseSessionTest)
#include "test_pause_session.moc"
