// The mail client: the request over SMTP on libcurl, the mailbox over POP3 on our own client
// (pop3_*.cpp, OpenSSL for TLS), and GMime to build the request and read headers.
#pragma once

#include "mail_client.h"

#include <QHash>
#include <QMutex>

#include <functional>

namespace vantrel {

struct Exchange;

struct SmtpPop3Options {
    long connectTimeoutSeconds = 10;
    long exchangeTimeoutSeconds = 30;
};

// What the client has learnt about a server's logins, kept across calls: the baseline's login
// counts for the first poll's login delay.
struct LoginPacing {
    int mechanism = -1;        // the mechanism that worked last, -1 when none yet
    int delaySeconds = -1;     // RFC 2449 LOGIN-DELAY, -1 when not said
    qint64 nextLoginAtMs = 0;  // on the steady clock
    bool delayRefused = false; // the last login was refused for coming too soon
};

// What the last call cost, for the benchmarks and the tests that count round trips.
struct ExchangeCounters {
    qint64 bytesReceived = 0;
    int headersFetched = 0; // header fetches (TOP) sent by the call
    int connections = 0;    // connections opened by the call (1: one login for all commands)
};

class SmtpPop3Client final : public MailClient {
public:
    explicit SmtpPop3Client(SmtpPop3Options options = {});
    SendResult SendMail(const SmtpRequest& request) override;
    BaselineResult RcvBaseline(const PopLogin& login) override;
    PollResult RcvMail(const PopLogin& login, PauseMailbox& pause) override;

    ExchangeCounters lastCounters() const;
    // Milliseconds of a steady clock that paces the logins; tests move time on their own.
    void setSteadyClock(std::function<qint64()> clock) { steadyMs_ = std::move(clock); }
    qint64 nowMs() const;
    LoginPacing pacing(const QString& key) const;
    void setPacing(const QString& key, const LoginPacing& pacing);

private:
    void recordCounters(const Exchange& exchange, int headersFetched);

    SmtpPop3Options options_;
    mutable QMutex countersMutex_;
    ExchangeCounters counters_;
    QHash<QString, LoginPacing> pacing_; // by server and user
    std::function<qint64()> steadyMs_;
};

} // namespace vantrel
