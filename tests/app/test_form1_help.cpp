// The help menu of Form1 with a viewer whose answer comes later: the window goes on meanwhile,
// a late failure still reaches the message area, and an answer after the window has gone is
// dropped.
#include "fake_backends.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

using namespace vantrel;
using namespace vantrel::test;

class Form1HelpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lateAnswerReachesTheMessageArea() {
        FakeSet set;
        set.help->hold = true;
        Form1 form(set.backends());
        const QString before = form.Label7->text();
        form.help->trigger();
        form.help->trigger();
        // Two clicks, two requests, both still open; the window shows what it showed.
        QCOMPARE(set.help->shown.size(), 2);
        QCOMPARE(set.help->pending.size(), std::size_t(2));
        QCOMPARE(form.Label7->text(), before);
        set.help->answer({}); // the first one opened
        QCOMPARE(form.Label7->text(), before);
        set.help->answer(
            {FailureStep::OpenHelp, FailureKind::FileMissing, QStringLiteral("/x/index.html"), {}});
        QVERIFY2(form.Label7->text().startsWith(QStringLiteral("ヘルプを開けませんでした: ")),
                 qPrintable(form.Label7->text()));
    }

    void answerAfterTheWindowHasGoneIsDropped() {
        FakeSet set;
        set.help->hold = true;
        {
            Form1 form(set.backends());
            form.help->trigger();
        }
        QCOMPARE(set.help->pending.size(), std::size_t(1));
        set.help->answer(
            {FailureStep::OpenHelp, FailureKind::FileMissing, {}, {}}); // must not crash
        QVERIFY(set.help->pending.empty());
    }
};

QTEST_MAIN(Form1HelpTest)
#include "test_form1_help.moc"
