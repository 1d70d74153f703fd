// Checks the harness itself: the servers it reports are up and set up as the other tests expect.
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using vantrel::TestEnv;

namespace {

const QString kPc = QStringLiteral("pc@example.test");
const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");

TEST(TestEnvTest, StartsCupsAndMailAndStopsThemAgain) {
    QString dir;
    {
        TestEnv env;
        QString error;
        ASSERT_TRUE(env.start({QStringLiteral("--cups"), QStringLiteral("--mail"),
                               QStringLiteral("--user"), kPc + QStringLiteral("=pc-secret"),
                               QStringLiteral("--user"), kPhone + QStringLiteral("=ph0ne:pass")},
                              &error))
            << error.toStdString();
        dir = env.dir();

        EXPECT_EQ(env.printer(), QStringLiteral("vantrel-test"));
        EXPECT_EQ(env.defaultPrinterName(), env.printer());
        EXPECT_FALSE(env.printerStatus(env.printer()).paused);
        EXPECT_FALSE(env.printerStatus(QStringLiteral("no-such-printer")).exists);
        EXPECT_NE(env.pop3Port(), 0);
        EXPECT_NE(env.smtpPort(), env.smtpsPort());
        EXPECT_TRUE(QFile::exists(env.caFile()));
        EXPECT_EQ(env.password(kPhone), QStringLiteral("ph0ne:pass"));

        // A POP3S login with the carrier-style user works on the empty mailbox.
        const auto empty = env.phone({QStringLiteral("--phone"), kPhone, QStringLiteral("--list")});
        EXPECT_TRUE(empty.ok()) << empty.err.toStdString();
        EXPECT_TRUE(empty.out.contains(QStringLiteral("0 messages"))) << empty.out.toStdString();

        const auto wrong =
            env.phone({QStringLiteral("--phone"), kPhone, QStringLiteral("--password"),
                       QStringLiteral("wrong"), QStringLiteral("--list")});
        EXPECT_FALSE(wrong.ok());
        EXPECT_TRUE(wrong.err.contains(QStringLiteral("refused"))) << wrong.err.toStdString();

        EXPECT_EQ(env.command(QStringLiteral("fill ") + kPhone + QStringLiteral(" 25")),
                  QStringLiteral("ok 25"));
        const auto filled =
            env.phone({QStringLiteral("--phone"), kPhone, QStringLiteral("--list")});
        EXPECT_TRUE(filled.out.contains(QStringLiteral("25 messages"))) << filled.out.toStdString();

        EXPECT_TRUE(
            env.command(QStringLiteral("no-such-command")).startsWith(QStringLiteral("error")));
    }
    // Everything lived in the temporary directory, which goes with the servers.
    EXPECT_FALSE(QDir(dir).exists());
}

// Postfix beside Dovecot: its master is ours, it greets on loopback, and it goes with the harness.
TEST(TestEnvTest, StartsPostfixAndStopsItByItsPid) {
    qint64 master = 0;
    QStringList daemons;
    {
        TestEnv env;
        QString error;
        ASSERT_TRUE(env.start({QStringLiteral("--mail"), QStringLiteral("--postfix")}, &error))
            << error.toStdString();
        master = env.json().value(QStringLiteral("postfix_master_pid")).toInteger();
        ASSERT_GT(master, 0);
        EXPECT_TRUE(QFile::exists(QStringLiteral("/proc/%1").arg(master)));
        EXPECT_NE(env.postfixSubmissionPort(), 0);
        EXPECT_NE(env.postfixSubmissionPort(), env.postfixSmtpsPort());
        EXPECT_NE(env.postfixHeloRefusingPort(), 0);
        EXPECT_TRUE(QFile::exists(env.postfixLog()));
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
        if (children.open(QIODevice::ReadOnly))
            daemons = QString::fromLatin1(children.readAll()).split(u' ', Qt::SkipEmptyParts);
        EXPECT_FALSE(daemons.isEmpty()); // qmgr and the others
    }
    // The harness stopped the master, and with it every Postfix daemon.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(master)));
    for (const QString& pid : daemons) {
        // Gone, or a zombie waiting for init to reap it.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray state = stat.open(QIODevice::ReadOnly)
                                     ? stat.readAll().split(')').last().trimmed().left(1)
                                     : QByteArray("gone");
        EXPECT_TRUE(state == "gone" || state == "Z")
            << pid.toStdString() << " " << state.constData();
    }
}

TEST(TestEnvTest, ReportsAFailedStart) {
    TestEnv env;
    QString error;
    EXPECT_FALSE(env.start(
        {QStringLiteral("--mail"), QStringLiteral("--user"), QStringLiteral("bad:name=x")},
        &error));
    EXPECT_TRUE(error.contains(QStringLiteral("bad:name"))) << error.toStdString();
    EXPECT_FALSE(env.running());
}

} // namespace
