// MailClient on libcurl (SMTP, POP3, TLS) and GMime (building the request, reading headers).
#pragma once

#include "mail_client.h"

#include <QMutex>

namespace vantrel {

struct Exchange;

struct CurlMailOptions {
    long connectTimeoutSeconds = 10;
    long exchangeTimeoutSeconds = 30;
};

// What the last call cost, for the benchmarks and the tests that count round trips.
struct ExchangeCounters {
    qint64 bytesReceived = 0;
    int headersFetched = 0; // header fetches (TOP) sent by the call
    int connections = 0;    // connections opened by the call (1: one login for all commands)
};

class CurlMailClient final : public MailClient {
public:
    explicit CurlMailClient(CurlMailOptions options = {});
    SendResult SendMail(const SmtpRequest& request) override;
    BaselineResult RcvBaseline(const PopLogin& login) override;
    PollResult RcvMail(const PopLogin& login, PauseMailbox& pause) override;

    ExchangeCounters lastCounters() const;

private:
    void recordCounters(const Exchange& exchange, int headersFetched);

    CurlMailOptions options_;
    mutable QMutex countersMutex_;
    ExchangeCounters counters_;
};

} // namespace vantrel
