// Test fixture that runs tests/support/testenv.py (private cupsd, Dovecot and SMTP server on
// loopback) in a temporary directory and exposes what it started.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "child_process.h"

namespace vantrel {

// A printer as lpstat reports it.
struct PrinterStatus {
    bool exists = false;
    bool paused = false; // "disabled" in lpstat: the queue holds its jobs
    QString text;        // lpstat's own words, for failure messages
};

// The outcome of a helper program (lp, lpstat, phone.py).
struct ProcessResult {
    int exitCode = -1; // -1 when it could not run or crashed
    QString out;
    QString err;
    bool ok() const { return exitCode == 0; }
};

class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    // Starts testenv.py with args (e.g. {"--cups", "--mail"}) and waits until it is ready.
    bool start(const QStringList& args, QString* error = nullptr);
    // Sends quit, then stops the harness by its PID if it does not go. Also done by the destructor.
    void stop();
    bool running() const;

    // One control line ("pop-stop", "fill ADDR 100", ...); returns the answer line
    // ("ok ..." or "error ..."), or "error ..." when the harness does not answer.
    QString command(const QString& line, int timeoutMs = 60000);

    QString dir() const { return dir_; }
    QString envFile() const;
    QString cupsSocket() const { return string("cups_socket"); }
    QString printer() const { return string("printer"); }
    QString printerOutput() const { return string("printer_output"); }
    QString printerOutput(const QString& name) const;
    QString mailHost() const { return string("mail_host"); }
    int pop3Port() const { return integer("pop3_port"); }
    int pop3sPort() const { return integer("pop3s_port"); }
    int smtpPort() const { return integer("smtp_port"); }
    int smtpsPort() const { return integer("smtps_port"); }
    // The private Postfix (started with --postfix): submission with STARTTLS, and SMTPS.
    int postfixSubmissionPort() const { return integer("postfix_submission_port"); }
    int postfixSmtpsPort() const { return integer("postfix_smtps_port"); }
    // Submission that refuses every EHLO name (Postfix tells so at RCPT).
    int postfixHeloRefusingPort() const { return integer("postfix_helo_refusing_port"); }
    QString postfixLog() const { return string("postfix_log"); }
    QString caFile() const { return string("ca_file"); }
    QMap<QString, QString> users() const;
    QString password(const QString& address) const { return users().value(address); }
    QString maildir(const QString& address) const;
    QJsonObject json() const { return env_; }

    // Points the code under test at these servers: CUPS_SERVER and SSL_CERT_FILE.
    void setClientEnvironment() const;

    // The cupsd's view, through the CUPS command-line tools.
    PrinterStatus printerStatus(const QString& name) const;
    QString defaultPrinterName() const;                      // lpstat -d; empty when none
    QStringList pendingJobs(const QString& name = {}) const; // lpstat -o: one line per job
    // Prints text on the named printer; returns the job id ("NAME-7"), empty on failure.
    QString submitText(const QString& printerName, const QByteArray& text,
                       QString* error = nullptr) const;
    // Waits (bounded) until the printer's output file contains needle.
    bool waitForOutput(const QString& name, const QByteArray& needle, int timeoutMs = 10000) const;
    QByteArray readOutput(const QString& name) const;

    // Runs tests/support/phone.py --env ENV with the given arguments.
    ProcessResult phone(const QStringList& args, int timeoutMs = 60000) const;
    // Runs a program with the C locale (and this environment's CUPS_SERVER).
    ProcessResult run(const QString& program, const QStringList& args, int timeoutMs = 30000) const;

    static QString supportDir();
    static QString python();
    // Makes caFile the only trust anchor of the code under test (SSL_CERT_FILE; SSL_CERT_DIR
    // cleared), so the machine's own trust store never decides a test.
    static void trustOnly(const QString& caFile);
    // Whether Courier is unpacked where courier_pop3.py finds it (scripts/install-deps.sh test
    // unpacks it; VANTREL_COURIER_ROOT names another place).
    static bool courierUnpacked();

private:
    QString string(const char* key) const;
    int integer(const char* key) const;
    QString readLine(int timeoutMs);

    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<ChildProcess> proc_;
    QString dir_;
    QJsonObject env_;
};

} // namespace vantrel
