// MailClient on libcurl and GMime: construction and the counters of the last exchange. The
// SMTP side is in smtp_submission.cpp, the POP3 side in pop3_polling.cpp.
#include "curl_exchange.h"

#include <QMutexLocker>

namespace vantrel {

CurlMailClient::CurlMailClient(CurlMailOptions options) : options_(options) {
    ensureCurl();
}

ExchangeCounters CurlMailClient::lastCounters() const {
    QMutexLocker lock(&countersMutex_);
    return counters_;
}

void CurlMailClient::recordCounters(const Exchange& exchange, int headersFetched) {
    QMutexLocker lock(&countersMutex_);
    counters_ = {exchange.bytesReceived, headersFetched, exchange.connections};
}

} // namespace vantrel
