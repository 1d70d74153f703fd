// MailClient on libcurl and GMime: construction and the counters of the last exchange. The
// SMTP side is in smtp_submission.cpp, the POP3 side in pop3_polling.cpp.
#include "smtp_exchange.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace vantrel {

CurlMailClient::CurlMailClient(CurlMailOptions options) : options_(options) {
    ensureCurl();
}

ExchangeCounters CurlMailClient::lastCounters() const {
    QMutexLocker lock(&countersMutex_);
    return counters_;
}

qint64 CurlMailClient::nowMs() const {
    return steadyMs_ ? steadyMs_() : QDeadlineTimer::current().deadline();
}

LoginPacing CurlMailClient::pacing(const QString& key) const {
    QMutexLocker lock(&countersMutex_);
    return pacing_.value(key);
}

void CurlMailClient::setPacing(const QString& key, const LoginPacing& pacing) {
    QMutexLocker lock(&countersMutex_);
    pacing_.insert(key, pacing);
}

void CurlMailClient::recordCounters(const Exchange& exchange, int headersFetched) {
    QMutexLocker lock(&countersMutex_);
    counters_ = {exchange.bytesReceived, headersFetched, exchange.connections};
}

} // namespace vantrel
