// SmtpPop3Client against the private Dovecot and SMTP server of tests/support on loopback.
#include "mail/mail_mime.h"
#include "mail/reply_matcher.h"
#include "mail/smtp_pop3_client.h"
#include "qt_printers.h"
#include "server_suite.h"
#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vantrel {
namespace {

// Drives SmtpPop3Client end to end over loopback, sending requests by SMTP and reading mailboxes
// by POP3, and checks both the mail that arrives and the Failure reported when something goes
// wrong. Sends are verified by comparing a Maildir before and after the call. Listings go through
// a PauseMailbox that carries the baseline and the headers already fetched from one RcvMail to the
// next, and findReply then picks the reply from the entries. The mail servers, their mailboxes and
// the certificate environment variables are shared between tests, so a test that stops, stalls or
// distrusts something has to restore it. Input refusals need no mail server, just a listening
// socket that must stay untouched.
const QString kPc = QStringLiteral("pc@example.test");
const QString kPcPassword = QStringLiteral("pc-secret");
// Two dots in a row and a dot right before the @ are not allowed in an unquoted local part, so
// this address exercises the quoting on every path that it takes.
const QString kPhone = QStringLiteral("taro..yamada.@docomo.ne.jp");
// The same mailbox as the request's headers spell it: its local part is no dot-atom.
const QString kPhoneQuoted = QStringLiteral("\"taro..yamada.\"@docomo.ne.jp");
const QString kPhonePassword = QStringLiteral("ph0ne-secret");
// One mailbox per listing test, so their messages never meet.
const QStringList kBoxes = {
    QStringLiteral("box-pause@example.test"), QStringLiteral("box-nobaseline@example.test"),
    QStringLiteral("box-down@example.test"), QStringLiteral("box-forms@example.test"),
    QStringLiteral("box-renumber@example.test")};
const QString kBoxPassword = QStringLiteral("box-secret");

const QString kReplySubject = QStringLiteral("【返信】Re: print_job_resume です");
// The subject above in ISO-2022-JP encoded words, as Japanese phones write it.
const QByteArray kReplySubjectEncoded =
    "=?ISO-2022-JP?B?GyRCIVpKVj8uIVsbKEJSZTogcHJpbnRfam9iX3Jlc3VtZSAbJEIkRyQ5GyhC?=";

// Builds one command line for the test server, with a space between words. Nothing is quoted, so a
// part that itself contains a space would be split into two words.
QString joined(const QStringList& parts) {
    return parts.join(u' ');
}

// The headers of a delivered file, unfolded; the first occurrence of each name wins.
struct DeliveredMail {
    QMap<QString, QString> headers; // lower-case names
    QString body;                   // decoded text of the text/plain part
};

// Reads the file twice over: the header block is split by hand so that raw header text can be
// compared, and GMime decodes the body. A file that cannot be opened gives an empty result, so a
// caller sees missing headers rather than an error.
DeliveredMail readDelivered(const QString& path) {
    DeliveredMail mail;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return mail;
    const QByteArray data = file.readAll();
    // The headers end at the first empty line; cutting there keeps body lines that contain a colon
    // from being taken for headers.
    QByteArray head = data.left(data.indexOf("\n\n"));
    // Unfolds continuation lines, so that "Subject: a", newline, tab, "b" becomes the single line
    // "Subject: a b". This must happen before the split below, or the tail of a folded header
    // would be lost or read as a header of its own.
    head.replace("\r\n", "\n").replace("\n ", " ").replace("\n\t", " ");
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        const QString name = QString::fromUtf8(line.left(colon)).toLower();
        // Without a colon indexOf gives -1, and a line starting with one gives 0; neither has a
        // name, so both are skipped.
        if (colon > 0 && !mail.headers.contains(name))
            mail.headers.insert(name, QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    g_mime_init();
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(data.constData(), static_cast<size_t>(data.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser returns null when it cannot build a message; the body then stays empty and the
    // headers found above are still returned.
    if (GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr)) {
        // The part still belongs to the message, so it is not released here and must not be used
        // after the message is. A multipart message is not a text part and leaves the body empty.
        GMimeObject* part = g_mime_message_get_mime_part(message);
        if (part && GMIME_IS_TEXT_PART(part)) {
            // GMime returns a newly allocated UTF-8 string with transfer encoding and charset
            // already decoded; the caller owns it, hence the g_free.
            char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
            mail.body = QString::fromUtf8(text).trimmed();
            g_free(text);
        }
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return mail;
}

// Returns full paths, first those in new and then those in cur, sorted by name within each. Tests
// find fresh mail by comparing two such lists, which works as long as no file is moved from new to
// cur or renamed between the two calls.
QStringList maildirFiles(const QString& maildir) {
    QStringList files;
    for (const char* sub : {"new", "cur"}) {
        const QDir dir(maildir + u'/' + QLatin1String(sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            files.append(dir.filePath(name));
    }
    return files;
}

// A listening socket nobody accepts on: proves that a refused call did not even connect.
class SilentListener {
public:
    // Binds with port 0, so the kernel picks a free port, and asks getsockname which one it was.
    // If any step fails port_ stays 0, which is why users check port() before relying on the
    // listener.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    // Closing the descriptor also frees the port, which ServerWithoutAuth relies on to hand the
    // number to another process.
    ~SilentListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns its descriptor; a copy would close the same number a second time, by then
    // perhaps belonging to another socket.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // Tries a real connection to the loopback port and closes it at once. A false result just
    // means that nothing accepts there yet, so it can be polled while a server starts.
    static bool canConnect(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return connected;
    }
    // A listening socket becomes readable once a connection is queued, and the kernel completes
    // the handshake without any accept, so even an abandoned attempt shows. The timeout of 0 makes
    // this a look at the present moment. With fd_ at -1 poll ignores the entry and the answer is
    // false, so a failed listener has to be ruled out beforehand.
    bool connectionPending() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Common ground for the tests that need real servers: addresses of the running services,
// ready-made requests and logins, and ways to put mail into a box without going through the client
// under test. The helpers are static because they depend on nothing but the shared env_.
class MailServersTest : public ServerSuite<MailServersTest> {
public:
    // Each account is passed as a --user option followed by address=password. A mailbox that a
    // test logs in to must be listed here, so a new box goes into kBoxes and is picked up by the
    // loop.
    static QStringList serverArguments() {
        QStringList args{QStringLiteral("--mail"), QStringLiteral("--user"),
                         kPc + u'=' + kPcPassword, QStringLiteral("--user"),
                         kPhone + u'=' + kPhonePassword};
        for (const QString& box : kBoxes)
            args << QStringLiteral("--user") << box + u'=' + kBoxPassword;
        return args;
    }

protected:
    // Makes the test CA the trusted one through the process environment. The setting outlives the
    // test, so whoever changes it calls this again afterwards.
    static void trustTestCertificate() { TestEnv::trustOnly(env_->caFile()); }

    static QString host() { return env_->mailHost(); }
    static QString at(int port) { return host() + u':' + QString::number(port); }
    static QString submission() { return at(env_->smtpPort()); }
    static QString pop3s() { return QStringLiteral("pop3s://") + at(env_->pop3sPort()); }

    // The order of the values is server, recipient, sender, password, subject, body, so the
    // recipient comes before the sender here although the parameters run the other way. The
    // default server has no scheme and therefore requires STARTTLS.
    static SmtpRequest request(const QString& from, const QString& password, const QString& to,
                               const QString& server = submission()) {
        return {server,
                to,
                from,
                password,
                QStringLiteral("print_job_resume"),
                QStringLiteral("このメールに返信すると印刷が始まります。")};
    }

    // A reply as a phone writes it, delivered straight into `address`'s Maildir.
    static void deliverReply(const QString& address, const QString& from, int serial) {
        const QByteArray mail =
            "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <" + from.toUtf8() +
            ">\nTo: " + address.toUtf8() + "\nSubject: " + kReplySubjectEncoded +
            "\nDate: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
            "\nMessage-ID: <reply-" + QByteArray::number(serial) +
            "@docomo.ne.jp>\nIn-Reply-To: <request@example.test>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=us-ascii\n\nok\n";
        deliverRaw(address, mail);
    }

    // Writes the mail to a file and has the server deliver it from there, leaving SMTP out of it.
    // A failed ASSERT returns from this helper alone; the calling test goes on and fails later on
    // the missing message.
    static void deliverRaw(const QString& address, const QByteArray& mail) {
        // Static, so the files are named raw-1.eml, raw-2.eml and so on across all tests of the
        // process and none overwrites another.
        static int counter = 0;
        const QString path = env_->dir() + QStringLiteral("/raw-%1.eml").arg(++counter);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mail);
        // Closed before the deliver command, because data still in QFile's buffer would be missing
        // when the server reads the file.
        file.close();
        const QString answer = env_->command(joined({QStringLiteral("deliver"), address, path}));
        ASSERT_TRUE(answer.startsWith(QStringLiteral("ok"))) << answer.toStdString();
    }

    // Puts count filler messages into the box. The answer must repeat the number, for example "ok
    // 3", so a partial fill is noticed here and not in a later size check.
    static void fill(const QString& address, int count) {
        const QString answer =
            env_->command(joined({QStringLiteral("fill"), address, QString::number(count)}));
        ASSERT_EQ(answer, QStringLiteral("ok ") + QString::number(count));
    }

    // The defaults fit the listing boxes, which share one password and are read over pop3s; the PC
    // account has to pass its own password.
    static PopLogin login(const QString& user, const QString& password = kBoxPassword,
                          const QString& server = pop3s()) {
        return {server, user, password};
    }

    SmtpPop3Client client_{SmtpPop3Options{5, 20}};
};

TEST_F(MailServersTest, RequestThroughStartTlsAndAuthLandsInThePhonesMaildir) {
    // Other tests deliver to the phone as well, so the new mail is found as the difference to this
    // snapshot and not by expecting an empty box.
    const QStringList before = maildirFiles(env_->maildir(kPhone));
    const QDateTime sent = QDateTime::currentDateTime();
    ASSERT_EQ(client_.SendMail(request(kPc, kPcPassword, kPhone)).failure, Failure());
    const QStringList after = maildirFiles(env_->maildir(kPhone));
    ASSERT_EQ(after.size(), before.size() + 1);
    QString newFile;
    for (const QString& file : after)
        if (!before.contains(file))
            newFile = file;

    const DeliveredMail mail = readDelivered(newFile);
    EXPECT_EQ(mail.headers.value(QStringLiteral("subject")), QStringLiteral("print_job_resume"));
    EXPECT_EQ(mail.headers.value(QStringLiteral("from")), kPc);
    // The envelope carries the plain address, but the header must quote the local part to be
    // valid, so the two spellings differ.
    EXPECT_EQ(mail.headers.value(QStringLiteral("to")), kPhoneQuoted);
    EXPECT_EQ(mail.headers.value(QStringLiteral("mime-version")), QStringLiteral("1.0"));
    EXPECT_EQ(mail.headers.value(QStringLiteral("content-type")),
              QStringLiteral("text/plain; charset=UTF-8"));
    // The id is a fixed prefix, 32 hex digits and the domain of the sender, all in angle brackets.
    // The pattern is anchored at both ends, so extra text around the id fails too.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^<vantrel-request\\.[0-9a-f]{32}@example\\.test>$"))
            .match(mail.headers.value(QStringLiteral("message-id")))
            .hasMatch())
        << mail.headers.value(QStringLiteral("message-id")).toStdString();
    const QDateTime date =
        QDateTime::fromString(mail.headers.value(QStringLiteral("date")), Qt::RFC2822Date);
    ASSERT_TRUE(date.isValid()) << mail.headers.value(QStringLiteral("date")).toStdString();
    // Date has whole seconds: it is the second of sending.
    EXPECT_LE(std::abs(date.secsTo(sent)), 1);
    EXPECT_EQ(mail.body, QStringLiteral("このメールに返信すると印刷が始まります。"));
}

TEST_F(MailServersTest, EachRequestGetsItsOwnMessageId) {
    const QStringList before = maildirFiles(env_->maildir(kPhone));
    ASSERT_EQ(client_.SendMail(request(kPc, kPcPassword, kPhone)).failure, Failure());
    ASSERT_EQ(client_.SendMail(request(kPc, kPcPassword, kPhone)).failure, Failure());
    // Both sends use identical input, so the ids can differ only through what the client generates
    // itself.
    QStringList ids;
    for (const QString& file : maildirFiles(env_->maildir(kPhone)))
        if (!before.contains(file))
            ids << readDelivered(file).headers.value(QStringLiteral("message-id"));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(MailServersTest, RequestThroughSmtps) {
    const qsizetype before = maildirFiles(env_->maildir(kPhone)).size();
    const QString smtps = QStringLiteral("smtps://") + at(env_->smtpsPort());
    ASSERT_EQ(client_.SendMail(request(kPc, kPcPassword, kPhone, smtps)).failure, Failure());
    EXPECT_EQ(maildirFiles(env_->maildir(kPhone)).size(), before + 1);
}

TEST_F(MailServersTest, ExplicitSmtpUrlStillUsesTheOfferedStartTls) {
    // The server refuses AUTH before STARTTLS, so success means TLS was used.
    const qsizetype before = maildirFiles(env_->maildir(kPhone)).size();
    const QString smtp = QStringLiteral("smtp://") + submission();
    ASSERT_EQ(client_.SendMail(request(kPc, kPcPassword, kPhone, smtp)).failure, Failure());
    EXPECT_EQ(maildirFiles(env_->maildir(kPhone)).size(), before + 1);
}

TEST_F(MailServersTest, CarrierAddressRoundTrip) {
    // The phone's own account sends (AUTH and envelope with "..", "." before "@") ...
    const QStringList before = maildirFiles(env_->maildir(kPc));
    // The id a phone's mailer would give (one of the tool's own requests is never the reply).
    SmtpRequest sent = request(kPhone, kPhonePassword, kPc);
    // Set without angle brackets; the check on the delivered header shows that the client adds
    // them. An id given here is used instead of a generated one.
    sent.messageId = QStringLiteral("phone-reply-1@docomo.ne.jp");
    ASSERT_EQ(client_.SendMail(sent).failure, Failure());
    const QStringList after = maildirFiles(env_->maildir(kPc));
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(readDelivered(after.last()).headers.value(QStringLiteral("from")), kPhoneQuoted);
    EXPECT_EQ(readDelivered(after.last()).headers.value(QStringLiteral("message-id")),
              QStringLiteral("<phone-reply-1@docomo.ne.jp>"));

    // ... and the PC's listing reads that sender back as the mobile address.
    PauseMailbox pause;
    const PollResult listing = client_.RcvMail(login(kPc, kPcPassword), pause);
    ASSERT_TRUE(listing.ok()) << listing.failure;
    ASSERT_FALSE(listing.entries.isEmpty());
    bool found = false;
    // Earlier tests may have left mail in the PC's box and this pause has no baseline, so the
    // entry is searched for rather than expected at a fixed position.
    for (const MailboxEntry& entry : listing.entries)
        found = found || (entry.fromAddress == kPhone && entry.subject == "print_job_resume");
    EXPECT_TRUE(found);
    // The upper-case address shows that senders are compared without regard to case. The second
    // value is false because no baseline was taken; the tests that have one pass true.
    const ReplyCriteria criteria{kPhone.toUpper(), false, QDateTime::currentDateTime()};
    EXPECT_GE(findReply(listing.entries, criteria), 0);
}

// A relay without AUTH (and without TLS): the password is set, libcurl sees no AUTH offered and
// sends without logging in. aiosmtpd's own debugging server, which prints what it receives.
TEST(ServerWithoutAuth, AcceptsTheRequestOverExplicitSmtp) {
    int port = 0;
    {
        // The probe is destroyed at the end of this block and so releases the port before the
        // server binds it. Kept alive, it would make that bind fail.
        SilentListener probe; // a port that was free a moment ago
        port = probe.port();
    }
    ASSERT_NE(port, 0);
    ChildProcess server;
    // Python buffers its output when writing to a pipe; unbuffered, the printed message reaches
    // the loop below while the server is still running.
    server.setEnvironmentVariable(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    ASSERT_TRUE(server.start(TestEnv::python(), {QStringLiteral("-m"), QStringLiteral("aiosmtpd"),
                                                 QStringLiteral("-n"), QStringLiteral("-l"),
                                                 QStringLiteral("127.0.0.1:%1").arg(port)}))
        << server.errorString().toStdString();
    // Tries every 50 ms for up to 15 seconds. Running out of time is not reported here; the send
    // afterwards then fails and shows it.
    const QDeadlineTimer ready(15000);
    while (!SilentListener::canConnect(port) && !ready.hasExpired())
        QThread::msleep(50);

    SmtpPop3Client client(SmtpPop3Options{5, 20});
    const SmtpRequest request{QStringLiteral("smtp://127.0.0.1:%1").arg(port),
                              kPhone,
                              kPc,
                              kPcPassword,
                              QStringLiteral("print_job_resume"),
                              QStringLiteral("x")};
    const Failure sent = client.SendMail(request).failure;
    QByteArray printed;
    const QDeadlineTimer deadline(10000);
    // The output may arrive in pieces, so it is collected until the closing marker of the message
    // appears or ten seconds have passed. A single read could miss the headers checked below.
    while (!printed.contains("END MESSAGE") && !deadline.hasExpired()) {
        server.waitForReadyRead(200);
        printed += server.readAllStandardOutput();
    }
    // Without "smtp://" the port means STARTTLS required, which this server cannot do.
    SmtpRequest required = request;
    required.server = QStringLiteral("127.0.0.1:%1").arg(port);
    const Failure refused = client.SendMail(required).failure;
    server.kill();
    server.waitForFinished(5000);

    EXPECT_EQ(sent, Failure());
    EXPECT_TRUE(printed.contains("Subject: print_job_resume")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("To: \"taro..yamada.\"@docomo.ne.jp")) << printed.toStdString();
    EXPECT_EQ(refused.kind, FailureKind::TlsNotOffered) << ::testing::PrintToString(refused);
    EXPECT_TRUE(refused.detail.contains(QStringLiteral("(64)"))) << refused.detail.toStdString();
}

// The mobile box holds the account's own address: the request lands in the box the tool
// polls, From and subject those of a reply. Its Message-ID says it is ours.
TEST_F(MailServersTest, TheRequestComingBackIsNeverTheReply) {
    // The PC's box may already hold mail from other tests. Putting that into the baseline is what
    // allows the exact count of one entry below.
    PauseMailbox pause;
    pause.baselineKnown = true;
    const BaselineResult before = client_.RcvBaseline(login(kPc, kPcPassword));
    ASSERT_TRUE(before.ok()) << before.failure;
    pause.baseline = QSet<QString>(before.uidls.begin(), before.uidls.end());
    SmtpRequest sent = request(kPc, kPcPassword, kPc);
    // The id is chosen before sending and given to the pause as well, since the listing can mark
    // an entry as ownRequest only if it knows the id to compare with.
    sent.messageId = newMessageId(kPc);
    pause.requestId = sent.messageId;
    ASSERT_EQ(client_.SendMail(sent).failure, Failure());
    const PollResult poll = client_.RcvMail(login(kPc, kPcPassword), pause);
    ASSERT_TRUE(poll.ok()) << poll.failure;
    ASSERT_EQ(poll.entries.size(), 1);
    EXPECT_TRUE(poll.entries[0].ownRequest);
    EXPECT_EQ(poll.entries[0].fromAddress, kPc);
    EXPECT_EQ(poll.entries[0].subject, QStringLiteral("print_job_resume"));
    // Sender, subject and time would all fit a reply, so -1, meaning no match, has to come from
    // recognising the request itself.
    EXPECT_EQ(findReply(poll.entries, {kPc, true, QDateTime::currentDateTime().addSecs(-30), kPc,
                                       login(kPc, kPcPassword).server, sent.messageId}),
              -1);
}

TEST_F(MailServersTest, WrongSmtpPasswordIsALoginRefusal) {
    const QString wrong = QStringLiteral("not-the-Pa55word");
    const Failure failure = client_.SendMail(request(kPc, wrong, kPhone)).failure;
    EXPECT_EQ(failure.step, FailureStep::SendRequest);
    EXPECT_EQ(failure.kind, FailureKind::LoginRefused) << ::testing::PrintToString(failure);
    // The place names host and port alone, which the user can compare with the setting.
    EXPECT_EQ(failure.place, submission());
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("[curl: Login denied (67)")))
        << failure.detail.toStdString();
    // The detail text is meant to be shown, so the password must not appear in it.
    EXPECT_FALSE(failure.detail.contains(wrong));
}

TEST_F(MailServersTest, UnknownRecipientIsRefusedWithTheServersWords) {
    const Failure failure =
        client_.SendMail(request(kPc, kPcPassword, "nobody@example.test")).failure;
    EXPECT_EQ(failure.kind, FailureKind::RecipientRefused) << ::testing::PrintToString(failure);
    // 550 is the SMTP reply code for an unavailable mailbox; the detail has to begin with the
    // server's own line, not with libcurl's wording.
    EXPECT_TRUE(failure.detail.startsWith(QStringLiteral("550"))) << failure.detail.toStdString();
}

TEST_F(MailServersTest, StalledServerEndsInBoundedTime) {
    ASSERT_EQ(env_->command(QStringLiteral("smtp-stall 10")), QStringLiteral("ok"));
    // The limits of this client lie well below the 10 set for the stall, so the client gives up
    // while the server is still pausing. The message may turn up later in box-down, whose other
    // tests therefore do not count messages.
    SmtpPop3Client impatient(SmtpPop3Options{2, 2});
    // Not to the phone: the stalled server still delivers once its pause is over.
    const Failure failure = impatient.SendMail(request(kPc, kPcPassword, kBoxes[2])).failure;
    // Reset before the expectations are looked at, so that later tests meet a server without the
    // pause. The result was already stored above.
    ASSERT_EQ(env_->command(QStringLiteral("smtp-stall 0")), QStringLiteral("ok"));
    // It stalls after the message: whether it arrived cannot be told.
    EXPECT_EQ(failure.kind, FailureKind::DeliveryUnknown) << ::testing::PrintToString(failure);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("(28)"))) << failure.detail.toStdString();
}

// A trust store without the test CA: once another CA only, once the system's defaults.
class UntrustedCertificate : public MailServersTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base fixture goes first, then the trust is changed. With true both variables are set,
    // the directory being an empty one so that no certificate can be found through it; with false
    // both are removed and the TLS library uses its built-in locations.
    void SetUp() override {
        MailServersTest::SetUp();
        if (GetParam()) {
            qputenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
            qputenv("SSL_CERT_DIR", QFile::encodeName(emptyDir_.path()));
        } else {
            qunsetenv("SSL_CERT_FILE");
            qunsetenv("SSL_CERT_DIR");
        }
    }
    // The environment belongs to the whole process. Without this, TLS connections in the tests
    // that follow would fail on the certificate.
    void TearDown() override { trustTestCertificate(); }
    QTemporaryDir emptyDir_;
};

TEST_P(UntrustedCertificate, StartTlsSubmissionSaysCertificate) {
    const Failure failure = client_.SendMail(request(kPc, kPcPassword, kPhone)).failure;
    EXPECT_EQ(failure.kind, FailureKind::CertificateUntrusted) << ::testing::PrintToString(failure);
    // 60 is libcurl's code for a peer certificate that could not be verified.
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("(60)"))) << failure.detail.toStdString();
    EXPECT_FALSE(failure.detail.contains(kPcPassword));
}

TEST_P(UntrustedCertificate, Pop3sSaysCertificate) {
    PauseMailbox pause;
    const PollResult listing = client_.RcvMail(login(kBoxes[3]), pause);
    EXPECT_FALSE(listing.ok());
    EXPECT_EQ(listing.failure.kind, FailureKind::CertificateUntrusted) << listing.failure;
}

// The names replace the default numbering in the test output and must be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(TrustStores, UntrustedCertificate, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "OtherCa" : "SystemDefault";
                         });

TEST_F(MailServersTest, TrustedThroughSslCertDirAlone) {
    // The file variable is removed so that the directory alone has to supply the CA.
    qunsetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_DIR", env_->json().value(QStringLiteral("ca_dir")).toString().toUtf8());
    const BaselineResult listing = client_.RcvBaseline(login(kBoxes[3]));
    // Restored before the expectation, so the trust is back in place whatever the listing
    // returned.
    trustTestCertificate();
    EXPECT_TRUE(listing.ok()) << listing.failure;
}

// One unusable input and the failure it should cause. The listing tests use from as the POP user
// and ignore to, box, kind and fault; they derive the expected kind from name, so a name is more
// than a label.
struct Refusal {
    const char* name;
    QString server;
    QString from;
    QString to;
    QString password;
    // What the send reports: the box, its kind and its fault.
    SettingBox box;
    FailureKind kind;
    InputFault fault;
};

// Found by GoogleTest through the namespace of Refusal; without it a failing case would be printed
// as raw bytes instead of its name.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

QString onPort(const QString& server, const SilentListener& listener) {
    return QString(server).replace(QStringLiteral("PORT"), QString::number(listener.port()));
}

// No servers needed: nothing may reach even the listener.
class RefusedSend : public ::testing::TestWithParam<Refusal> {
protected:
    SmtpPop3Client client_{SmtpPop3Options{5, 20}};
};

TEST_P(RefusedSend, BeforeConnecting) {
    const Refusal& c = GetParam();
    SilentListener listener;
    // Without a working listener the final check would pass for the wrong reason, since
    // connectionPending then reports false.
    ASSERT_NE(listener.port(), 0);
    const Failure failure = client_
                                .SendMail({onPort(c.server, listener), c.to, c.from, c.password,
                                           QStringLiteral("print_job_resume"), QStringLiteral("x")})
                                .failure;
    EXPECT_EQ(failure.step, FailureStep::SendRequest);
    EXPECT_EQ(failure.kind, c.kind) << ::testing::PrintToString(failure);
    EXPECT_EQ(failure.box, c.box) << ::testing::PrintToString(failure);
    EXPECT_EQ(failure.input, c.fault) << ::testing::PrintToString(failure);
    EXPECT_FALSE(failure.place.contains(c.password));
    // The server field leads to this listener, so a client that connected first and validated
    // later would leave a queued connection here.
    EXPECT_FALSE(listener.connectionPending());
}

// A fixture of its own, so that the same list of inputs can be run through a different test body.
class RefusedListing : public ::testing::TestWithParam<Refusal> {
protected:
    SmtpPop3Client client_{SmtpPop3Options{5, 20}};
};

// The POP side names which box is unusable by the kind of its failure.
FailureKind refusedKind(const std::string& name) {
    // rfind with position 0 tests for a prefix. Each name in kInputRefusals must therefore start
    // with Account or Password when that box is at fault; anything else is expected to be a server
    // error.
    if (name.rfind("Account", 0) == 0)
        return FailureKind::BadAddress;
    if (name.rfind("Password", 0) == 0)
        return FailureKind::BadPassword;
    return FailureKind::BadServerField;
}

TEST_P(RefusedListing, BeforeConnecting) {
    const Refusal& c = GetParam();
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    // The sender of the case becomes the POP user, and its recipient has no role in a login.
    const PopLogin popLogin{onPort(c.server, listener), c.from, c.password};
    PauseMailbox pause;
    const PollResult listing = client_.RcvMail(popLogin, pause);
    EXPECT_EQ(listing.failure.step, FailureStep::PollMailbox) << listing.failure;
    EXPECT_EQ(listing.failure.kind, refusedKind(c.name)) << listing.failure;
    EXPECT_FALSE(listing.failure.place.contains(c.password)) << listing.failure;
    // The same bad login through the other entry point: the kind must be equal and only the step
    // differs. The one listener covers both calls, as its queue is checked at the end.
    const BaselineResult uidls = client_.RcvBaseline(popLogin);
    EXPECT_EQ(uidls.failure.step, FailureStep::ListMailbox) << uidls.failure;
    EXPECT_EQ(uidls.failure.kind, refusedKind(c.name)) << uidls.failure;
    EXPECT_FALSE(listener.connectionPending());
}

// The account is both the SMTP sender and the POP user.
const auto kInputRefusals = ::testing::Values(
    Refusal{"AccountInjection", "127.0.0.1:PORT", "pc@example.test>\r\nRCPT TO:<x@y.jp", kPhone,
            kPcPassword, SettingBox::Account, FailureKind::BadAddress, InputFault::LineBreak},
    Refusal{"AccountWithoutAt", "127.0.0.1:PORT", "pc.example.test", kPhone, kPcPassword,
            SettingBox::Account, FailureKind::BadAddress, InputFault::NoAt},
    Refusal{"AccountWithBlank", "127.0.0.1:PORT", "pc@example.test ", kPhone, kPcPassword,
            SettingBox::Account, FailureKind::BadAddress, InputFault::Blank},
    Refusal{"PasswordWithLineBreak", "127.0.0.1:PORT", kPc, kPhone, QStringLiteral("pass\r\nQUIT"),
            SettingBox::Password, FailureKind::BadPassword, InputFault::LineBreak},
    Refusal{"ServerWithLineBreak", "127.0.0.1:PORT\r\n", kPc, kPhone, kPcPassword,
            SettingBox::SmtpServer, FailureKind::BadServerField, InputFault::LineBreak},
    Refusal{"ServerWithPath", "127.0.0.1:PORT/x", kPc, kPhone, kPcPassword, SettingBox::SmtpServer,
            FailureKind::BadServerField, InputFault::PathOrQuery});

// GoogleTest builds the test name from this, so the names must be unique within an instantiation
// and consist of letters, digits and underscores.
std::string refusalName(const ::testing::TestParamInfo<Refusal>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Input, RefusedSend, kInputRefusals, refusalName);
INSTANTIATE_TEST_SUITE_P(Input, RefusedListing, kInputRefusals, refusalName);
// Run against sending alone, because a listing has no recipient that could be refused.
INSTANTIATE_TEST_SUITE_P(
    Recipient, RefusedSend,
    ::testing::Values(Refusal{"Injection", "127.0.0.1:PORT", kPc, "taro\r\nDATA@docomo.ne.jp",
                              kPcPassword, SettingBox::MobileAddress, FailureKind::BadAddress,
                              InputFault::LineBreak},
                      Refusal{"TwoAddresses", "127.0.0.1:PORT", kPc,
                              "taro@docomo.ne.jp,jiro@docomo.ne.jp", kPcPassword,
                              SettingBox::MobileAddress, FailureKind::BadAddress,
                              InputFault::ForbiddenCharacter},
                      Refusal{"AngleBrackets", "127.0.0.1:PORT", kPc, "<taro@docomo.ne.jp>",
                              kPcPassword, SettingBox::MobileAddress, FailureKind::BadAddress,
                              InputFault::ForbiddenCharacter}),
    refusalName);

TEST_F(MailServersTest, RcvMailListsOnlyNewMailAndFetchesEachHeaderOncePerPause) {
    const QString box = kBoxes[0];
    fill(box, 3);
    const BaselineResult before = client_.RcvBaseline(login(box));
    ASSERT_TRUE(before.ok()) << before.failure;
    ASSERT_EQ(before.uidls.size(), 3);
    PauseMailbox pause;
    pause.requestId = QStringLiteral("request@example.test"); // what the replies answer
    pause.baselineKnown = true;
    // The three filler messages become the baseline, so the listings below must leave them out and
    // never ask for their headers.
    pause.baseline = QSet<QString>(before.uidls.begin(), before.uidls.end());

    // Nothing new: no TOP at all.
    PollResult first = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    // The counters are those of the latest call, so they are copied before the next one replaces
    // them.
    const ExchangeCounters firstCounters = client_.lastCounters();
    EXPECT_TRUE(first.entries.isEmpty());
    EXPECT_EQ(firstCounters.headersFetched, 0);
    EXPECT_GT(firstCounters.bytesReceived, 0);

    // The reply arrives after that login; the next call logs in afresh and sees it.
    deliverReply(box, kPhone, 1);
    const PollResult second = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(second.ok()) << second.failure;
    const ExchangeCounters secondCounters = client_.lastCounters();
    ASSERT_EQ(second.entries.size(), 1);
    EXPECT_EQ(secondCounters.headersFetched, 1);
    EXPECT_EQ(secondCounters.connections, 1); // UIDL and TOP on one login
    // The first listing already cost some bytes for login and UIDL; the second must add the
    // fetched header to that.
    EXPECT_GT(secondCounters.bytesReceived, firstCounters.bytesReceived);
    const MailboxEntry& reply = second.entries[0];
    EXPECT_FALSE(before.uidls.contains(reply.uidl));
    EXPECT_EQ(reply.fromAddress, kPhone);
    EXPECT_EQ(reply.subject, kReplySubject);
    EXPECT_EQ(reply.thread, ThreadLink::ThisRequest);
    EXPECT_EQ(reply.sender, SenderCheck::NoOwnStamp);
    EXPECT_TRUE(reply.date.isValid());
    // The time is set 30 seconds back, so that the reply's Date, written in whole seconds a moment
    // ago, lies after it. The 0 is the index of the entry, not a success flag.
    EXPECT_EQ(findReply(second.entries, {kPhone, true, QDateTime::currentDateTime().addSecs(-30)}),
              0);

    // Same pause, nothing new: the entry comes from what the pause already knows.
    const PollResult third = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(third.ok()) << third.failure;
    const ExchangeCounters thirdCounters = client_.lastCounters();
    // The reply is still in the mailbox and still outside the baseline, so it is listed again, but
    // its header comes from pause.fetched.
    EXPECT_EQ(thirdCounters.headersFetched, 0);
    ASSERT_EQ(third.entries.size(), 1);
    EXPECT_EQ(third.entries[0].uidl, reply.uidl);
    EXPECT_EQ(third.entries[0].subject, kReplySubject);

    // Two more: only they are fetched, and the listing keeps mailbox order.
    fill(box, 1);
    deliverReply(box, QStringLiteral("someone@example.jp"), 2);
    const PollResult fourth = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(fourth.ok()) << fourth.failure;
    const ExchangeCounters fourthCounters = client_.lastCounters();
    EXPECT_EQ(fourthCounters.headersFetched, 2);
    EXPECT_EQ(fourthCounters.connections, 1);
    ASSERT_EQ(fourth.entries.size(), 3);
    EXPECT_EQ(fourth.entries[0].uidl, reply.uidl);
    EXPECT_EQ(fourth.entries[1].subject, QStringLiteral("filler message 1"));
    EXPECT_EQ(fourth.entries[2].fromAddress, QStringLiteral("someone@example.jp"));
    // One header from the second call and two from the fourth; the three baseline messages never
    // enter the map.
    EXPECT_EQ(pause.fetched.size(), 3);
    EXPECT_EQ(findReply(fourth.entries, {kPhone, true, QDateTime::currentDateTime().addSecs(-30)}),
              0);
}

TEST_F(MailServersTest, WithoutBaselineEveryMessageIsFetchedOnce) {
    const QString box = kBoxes[1];
    fill(box, 2);
    deliverReply(box, kPhone, 3);
    PauseMailbox pause; // the listing before the request failed
    pause.requestId = QStringLiteral("request@example.test");
    const PollResult first = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(first.ok()) << first.failure;
    const ExchangeCounters firstCounters = client_.lastCounters();
    ASSERT_EQ(first.entries.size(), 3);
    // With no baseline nothing can be ruled out as old, so the two fillers cost a fetch as well as
    // the reply.
    EXPECT_EQ(firstCounters.headersFetched, 3);
    EXPECT_EQ(firstCounters.connections, 1);
    EXPECT_EQ(first.entries[2].subject, kReplySubject);
    // The filler mail is from someone else; the reply's Date is now.
    const ReplyCriteria criteria{kPhone, false, QDateTime::currentDateTime()};
    // Index 2 is the reply after two fillers. The false tells findReply that old mail was not
    // filtered out of these entries.
    EXPECT_EQ(findReply(first.entries, criteria), 2);

    const PollResult second = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(second.ok()) << second.failure;

    const ExchangeCounters secondCounters = client_.lastCounters();
    // The pause remembers the headers even without a baseline, so all three entries come back
    // without another fetch.
    EXPECT_EQ(secondCounters.headersFetched, 0);
    EXPECT_EQ(second.entries.size(), 3);
}

// Dovecot's index rebuilt during the pause (its uidlist and index files gone, as after a
// migration or a repair): every message comes back under a new UIDL, old replies included.
// The Date keeps them old.
TEST_F(MailServersTest, IdsRenumberedByTheServerLeaveOldRepliesOld) {
    const QString box = kBoxes[4];
    fill(box, 1);
    // Sender and subject are those of a real reply and nothing links the mail to another request,
    // so its Date of 400 days ago is what sets it apart.
    deliverRaw(box,
               "From: <" + kPhone.toUtf8() + ">\nSubject: Re: print_job_resume\nDate: " +
                   QDateTime::currentDateTime().addDays(-400).toString(Qt::RFC2822Date).toUtf8() +
                   "\nMessage-ID: <old-reply@docomo.ne.jp>\n\nok\n");
    const BaselineResult before = client_.RcvBaseline(login(box));
    ASSERT_TRUE(before.ok()) << before.failure;
    ASSERT_EQ(before.uidls.size(), 2);
    PauseMailbox pause;
    pause.requestId = QStringLiteral("request@example.test");
    pause.baselineKnown = true;
    pause.baseline = QSet<QString>(before.uidls.begin(), before.uidls.end());

    // Dovecot's new UIDVALIDITY comes from the clock in seconds: a rebuild in the same second
    // as the first listing could hand out the same ids again.
    QThread::msleep(1100);
    // Only plain files at the top of the Maildir are removed. The mail lies in the new and cur
    // directories and survives, to be listed under other ids.
    QDir maildir(env_->maildir(box));
    const QStringList indexFiles = maildir.entryList({QStringLiteral("dovecot*")}, QDir::Files);
    // If this file were missing or named differently, nothing would be renumbered and the rest of
    // the test would prove nothing.
    ASSERT_TRUE(indexFiles.contains(QStringLiteral("dovecot-uidlist")))
        << indexFiles.join(u' ').toStdString();
    for (const QString& file : indexFiles)
        ASSERT_TRUE(maildir.remove(file)) << file.toStdString();

    // Neither new id is in the baseline, so both old messages appear as new entries. The count of
    // 2 confirms that the renumbering really took place.
    const PollResult renumbered = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(renumbered.ok()) << renumbered.failure;
    ASSERT_EQ(renumbered.entries.size(), 2)
        << "the server kept its ids: " << before.uidls.join(u' ').toStdString();
    // Built once and used for both searches, so the time limit stays the same while the mailbox
    // changes.
    const ReplyCriteria criteria{
        kPhone,         true, QDateTime::currentDateTime().addSecs(-30), kPc, login(box).server,
        pause.requestId};
    EXPECT_EQ(findReply(renumbered.entries, criteria), -1) << "a 400-day-old reply released";

    deliverReply(box, kPhone, 7);
    const PollResult next = client_.RcvMail(login(box), pause);
    ASSERT_TRUE(next.ok()) << next.failure;
    ASSERT_EQ(next.entries.size(), 3);
    // The two renumbered messages take indexes 0 and 1, so the fresh reply is found at 2 and the
    // old one ahead of it is passed over.
    EXPECT_EQ(findReply(next.entries, criteria), 2);
}

TEST_F(MailServersTest, PopDownIsATextAndTheNextCallWorksAgain) {
    const QString box = kBoxes[2];
    ASSERT_EQ(env_->command(QStringLiteral("pop-stop")), QStringLiteral("ok"));
    PauseMailbox pause;
    // Both calls are made while the server is down and judged after it is back, so a failed
    // expectation cannot leave POP stopped for other tests.
    const PollResult down = client_.RcvMail(login(box), pause);
    const BaselineResult uidlsDown = client_.RcvBaseline(login(box));
    ASSERT_EQ(env_->command(QStringLiteral("pop-start")), QStringLiteral("ok"));

    EXPECT_FALSE(down.ok());
    EXPECT_EQ(down.failure.step, FailureStep::PollMailbox) << down.failure;
    EXPECT_EQ(down.failure.kind, FailureKind::ConnectRefused) << down.failure;
    EXPECT_EQ(down.failure.place, at(env_->pop3sPort())) << down.failure;
    EXPECT_EQ(down.failure.remedy, Remedy::CheckServerAndPort) << down.failure;
    // The system's own words.
    EXPECT_EQ(down.failure.detail, QStringLiteral("Connection refused")) << down.failure;
    EXPECT_EQ(uidlsDown.failure.step, FailureStep::ListMailbox) << uidlsDown.failure;
    EXPECT_EQ(uidlsDown.failure.kind, FailureKind::ConnectRefused) << uidlsDown.failure;

    // The same pause and client are used again: a failed call must leave both fit for the next
    // poll.
    const PollResult up = client_.RcvMail(login(box), pause);
    EXPECT_TRUE(up.ok()) << up.failure;
}

TEST_F(MailServersTest, WrongPopPasswordIsALoginRefusedWithTheServersWords) {
    const QString wrong = QStringLiteral("wr0ng-Pop-pass");
    PauseMailbox pause;
    const PollResult listing = client_.RcvMail(login(kBoxes[2], wrong), pause);
    EXPECT_FALSE(listing.ok());
    EXPECT_EQ(listing.failure.kind, FailureKind::LoginRefused) << listing.failure;
    EXPECT_EQ(listing.failure.remedy, Remedy::CheckAccountAndPassword) << listing.failure;
    // The whole line is compared, so the client has to pass on the server's answer unchanged,
    // including its -ERR prefix.
    EXPECT_EQ(listing.failure.detail, QStringLiteral("-ERR [AUTH] Authentication failed."))
        << listing.failure;
    // A refused login must not leave anything in the pause that a later poll would take for a
    // known header.
    EXPECT_TRUE(pause.fetched.isEmpty());
}

TEST_F(MailServersTest, EveryPopServerFormLogsIn) {
    const QString box = kBoxes[3];
    // The other tests that name this box deliver nothing into it, so exactly two messages are
    // expected through each form of the address.
    fill(box, 2);
    // pop3:// takes STLS when offered; host:port (not 995) requires it; pop3s:// is TLS.
    for (const QString& server :
         {QStringLiteral("pop3://") + at(env_->pop3Port()), at(env_->pop3Port()), pop3s()}) {
        // The server is added to each message because the loop runs three forms through the same
        // lines, and a failure would not otherwise tell which one it was.
        const BaselineResult listing = client_.RcvBaseline(login(box, kBoxPassword, server));
        EXPECT_TRUE(listing.ok()) << server.toStdString() << ": " << listing.failure;
        EXPECT_EQ(listing.uidls.size(), 2) << server.toStdString();
    }
}

} // namespace
} // namespace vantrel
