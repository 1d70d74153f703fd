// One pause's state without a window: the baseline, one poll at a time, notices once each.
#include "app/pause_session.h"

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

} // namespace

class PauseSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKnownBaselineStillNeedsAFreshDate() {
        const QDateTime requested(QDate(2026, 12, 22), QTime(10, 0), Qt::UTC);
        PauseSession session(requested);
        BaselineResult listing;
        listing.ok = true;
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
        listing.ok = true;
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

    void onePollAtATime() {
        PauseSession session(QDateTime::currentDateTimeUtc());
        QVERIFY(session.beginPoll());
        QVERIFY(session.isPolling());
        QVERIFY(!session.beginPoll());
        session.endPoll();
        QVERIFY(!session.isPolling());
        QVERIFY(session.beginPoll());
    }

    void eachNoticeOnce() {
        PauseSession session(QDateTime::currentDateTimeUtc());
        const QString skipped = QStringLiteral("メッセージ 2 を飛ばしました");
        const QString noUidl = QStringLiteral("サーバーが UIDL に対応していません");
        QCOMPARE(session.takeNewNotices({skipped, skipped}), QStringList{skipped});
        QCOMPARE(session.takeNewNotices({skipped, noUidl, QString()}), QStringList{noUidl});
        QVERIFY(session.takeNewNotices({noUidl, skipped}).isEmpty());
        // Another pause has heard nothing yet.
        PauseSession next(QDateTime::currentDateTimeUtc());
        QCOMPARE(next.takeNewNotices({skipped}), QStringList{skipped});
    }
};

QTEST_GUILESS_MAIN(PauseSessionTest)
#include "test_pause_session.moc"
