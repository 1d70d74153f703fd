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

} // namespace

class PauseSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKnownBaselineMakesEveryListedMessageFresh() {
        const QDateTime requested(QDate(2026, 12, 22), QTime(10, 0), Qt::UTC);
        PauseSession session(requested);
        BaselineResult listing;
        listing.ok = true;
        listing.uidls = {QStringLiteral("a"), QStringLiteral("b")};
        session.setBaseline(listing);
        QVERIFY(session.baselineKnown());
        QCOMPARE(session.mailbox().baseline.size(), 2);
        // RcvMail lists only what is not in the baseline, so the Date no longer matters.
        const QList<MailboxEntry> entries{reply(QStringLiteral("c"), requested.addDays(-1))};
        QCOMPARE(session.findReplyIn(entries, QStringLiteral("taro@docomo.ne.jp")), 0);
        QCOMPARE(session.findReplyIn(entries, QStringLiteral("hanako@docomo.ne.jp")), -1);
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
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("x"), requested.addSecs(-600))}, mobile),
                 -1);
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("x"), requested.addSecs(-60))}, mobile),
                 0);
        QCOMPARE(session.findReplyIn({reply(QStringLiteral("x"), QDateTime())}, mobile), -1);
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
