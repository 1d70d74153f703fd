// The checks a pausing press makes on the five boxes, without a window.
#include "app/press_check.h"

#include <QTest>

using namespace vantrel;

namespace {

// Entries stand in box order: 0 POP server, 1 SMTP server, 2 account, 3 password, 4 mobile
// address. Each test replaces or clears entries of this set, so all five must pass as they stand,
// or a check would name a box the test did not touch. The mobile address keeps its double dot and
// the dot before the @ on purpose: every accepted row then also proves that this form goes on.
SettingTexts good() {
    return {QStringLiteral("pop.example.test"), QStringLiteral("smtp.example.test:587"),
            QStringLiteral("pc@example.test"), QStringLiteral("secret"),
            QStringLiteral("taro..yamada.@docomo.ne.jp")};
}

} // namespace

// Qt Test runs refused() and accepted() once for each row of the _data slot with the same name.
// Both lay the row's value over one box of good() and call checkBeforePause(), so a new case needs
// only a new row.
class PressCheckTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The reason is looked for as a substring of the message's first line, so it can be a single
    // telling word and the rest of the wording may change freely.
    void refused_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason"); // a word the reason must hold
        const QString fullWidth = QStringLiteral("全角");
        QTest::newRow("POP empty") << 0 << QString() << QStringLiteral("空");
        QTest::newRow("POP blank")
            << 0 << QStringLiteral("pop.example.test ") << QStringLiteral("空白");
        // U+3000 is itself a full-width character, yet the reason must speak of a blank, like the
        // ASCII space above.
        QTest::newRow("POP ideographic space")
            << 0 << QStringLiteral("pop.example.test　") << QStringLiteral("空白");
        QTest::newRow("POP full width") << 0 << QStringLiteral("ｐｏｐ．example.test") << fullWidth;
        QTest::newRow("POP full-width colon")
            << 0 << QStringLiteral("pop.example.test：995") << fullWidth;
        QTest::newRow("POP other scheme")
            << 0 << QStringLiteral("imap://pop.example.test") << QStringLiteral("サーバー名");
        // A port has 16 bits, so 65535 is the highest; 70000 is reported in the same words as a
        // malformed server name.
        QTest::newRow("SMTP port out of range")
            << 1 << QStringLiteral("smtp.example.test:70000") << QStringLiteral("サーバー名");
        QTest::newRow("SMTP control")
            << 1 << QStringLiteral("smtp\x01.example.test") << QStringLiteral("制御文字");
        QTest::newRow("account without @")
            << 2 << QStringLiteral("pc.example.test") << QStringLiteral("@");
        QTest::newRow("account full width")
            << 2 << QStringLiteral("ｐｃ@example.test") << fullWidth;
        // SMTP ends a command at the line break, so the text after it would read as a command of
        // its own. The value also holds a blank and a second @, but the control character must be
        // named.
        QTest::newRow("account line feed")
            << 2 << QStringLiteral("pc@example.test\nRCPT TO:<x@y>") << QStringLiteral("制御文字");
        QTest::newRow("password empty") << 3 << QString() << QStringLiteral("空");
        QTest::newRow("password CR")
            << 3 << QStringLiteral("sec\rret") << QStringLiteral("制御文字");
        QTest::newRow("mobile empty") << 4 << QString() << QStringLiteral("空");
        QTest::newRow("mobile two @")
            << 4 << QStringLiteral("a@b@docomo.ne.jp") << QStringLiteral("@");
        QTest::newRow("mobile blank")
            << 4 << QStringLiteral("taro @docomo.ne.jp") << QStringLiteral("空白");
        // Longer than kovel.ini is read back with: refused by its box before anything is saved.
        const QString tooLong = QStringLiteral("長すぎます");
        QTest::newRow("password pasted 60,000 characters") << 3 << QString(60000, u'x') << tooLong;
        // The message must give the actual length and then the limit. Together with the accepted
        // row at exactly kMaxSettingChars, this fixes the bound from both sides.
        QTest::newRow("password one over the bound") << 3 << QString(kMaxSettingChars + 1, u'x')
                                                     << QStringLiteral("%1 文字、%2 文字まで")
                                                            .arg(kMaxSettingChars + 1)
                                                            .arg(kMaxSettingChars);
        // The suffix has five characters, so the total is kMaxSettingChars - 4 + 5, one over the
        // bound: the port counts towards the length.
        QTest::newRow("POP over the bound")
            << 0 << QString(kMaxSettingChars - 4, u'p') + QStringLiteral(".jp:1") << tooLong;
        // The request itself would come back as the phone's reply.
        QTest::newRow("mobile is the account")
            << 4 << QStringLiteral("pc@example.test") << QStringLiteral("「pc@example.test」");
        // The comparison ignores ASCII case on both sides of the @. The last two accepted rows
        // show where sameness ends.
        QTest::newRow("mobile is the account, ASCII case differs")
            << 4 << QStringLiteral("PC@Example.TEST") << QStringLiteral("「アカウント」と同じ");
    }
    void refused() {
        QFETCH(int, box);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        SettingTexts texts = good();
        // Only this box differs from good(), so a refusal can come from nothing else.
        texts[static_cast<std::size_t>(box)] = value;
        const PressCheck check = checkBeforePause(texts);
        QCOMPARE(check.box, box);
        const QStringList lines = check.message.split(QChar(u'\n'));
        // Exactly three lines also holds for the account row with a line feed in its value:
        // quoting that value raw would make a fourth.
        QCOMPARE(lines.size(), 3);
        // The box by its caption, first; then what to change; then that nothing was touched.
        const QString caption = QStringLiteral("「%1」").arg(settingCaption(box));
        QVERIFY2(lines[0].startsWith(caption), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(reason), qPrintable(lines[0]));
        QVERIFY(lines[1].contains(caption) && lines[1].contains(QStringLiteral("直して")));
        QVERIFY(lines[2].contains(QStringLiteral("一時停止も送信もしていません")));
        // The row with a carriage return in the password would fail here if the message repeated
        // the value as typed.
        QVERIFY(!check.message.contains(QChar(u'\r')));
    }

    // With boxes 1 and 4 both empty the answer is 1: the lowest index wins, and one press reports
    // one box.
    void theFirstBadBoxIsNamed() {
        SettingTexts texts = good();
        texts[1].clear();
        texts[4].clear();
        QCOMPARE(checkBeforePause(texts).box, 1);
    }

    // Mistyped but well-formed values, and forms that real servers and carriers use, go on.
    void accepted_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("value");
        QTest::newRow("all good") << 0 << QStringLiteral("pop.example.test");
        QTest::newRow("typo in the host") << 0 << QStringLiteral("pop.exmaple.test");
        // The colons inside the brackets belong to the IPv6 address; only the one after them
        // starts the port.
        QTest::newRow("POP URL") << 0 << QStringLiteral("pop3s://[::1]:995");
        QTest::newRow("international host") << 0 << QStringLiteral("メール.example.jp");
        QTest::newRow("SMTPS URL") << 1 << QStringLiteral("smtps://smtp.example.test");
        QTest::newRow("carrier address") << 2 << QStringLiteral("a.@docomo.ne.jp");
        // Blanks and full-width characters, refused in other boxes, are legitimate in a password;
        // control characters and excess length are still refused there.
        QTest::newRow("password with blanks and kanji") << 3 << QStringLiteral("秘密 の ｐａｓｓ");
        QTest::newRow("wrong but well-formed mobile") << 4 << QStringLiteral("tar@docomo.ne.jp");
        QTest::newRow("password at the bound") << 3 << QString(kMaxSettingChars, u'x');
        // The value begins with the whole account, so a prefix comparison would wrongly refuse it.
        QTest::newRow("mobile differs from the account only after the @")
            << 4 << QStringLiteral("pc@example.test.jp");
        // Dots count in the comparison: p.c and pc are different mailboxes here.
        QTest::newRow("mobile one dot apart from the account")
            << 4 << QStringLiteral("p.c@example.test");
    }
    void accepted() {
        QFETCH(int, box);
        QFETCH(QString, value);
        SettingTexts texts = good();
        texts[static_cast<std::size_t>(box)] = value;
        const PressCheck check = checkBeforePause(texts);
        QVERIFY2(check.ok(), qPrintable(check.message));
        QVERIFY(check.message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(PressCheckTest)
#include "test_press_check.moc"
