// SmtpPop3Client: construction and the counters of the last exchange. The
// SMTP side is in smtp_submission.cpp, the POP3 side in pop3_polling.cpp.
#include "smtp_exchange.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace vantrel {

SmtpPop3Client::SmtpPop3Client(SmtpPop3Options options) : options_(options) {
    ensureCurl();
}

ExchangeCounters SmtpPop3Client::lastCounters() const {
    QMutexLocker lock(&countersMutex_);
    return counters_;
}

qint64 SmtpPop3Client::nowMs() const {
    return steadyMs_ ? steadyMs_() : QDeadlineTimer::current().deadline();
}

LoginPacing SmtpPop3Client::pacing(const QString& key) const {
    QMutexLocker lock(&countersMutex_);
    return pacing_.value(key);
}

void SmtpPop3Client::setPacing(const QString& key, const LoginPacing& pacing) {
    QMutexLocker lock(&countersMutex_);
    pacing_.insert(key, pacing);
}

void SmtpPop3Client::recordCounters(const Exchange& exchange, int headersFetched) {
    QMutexLocker lock(&countersMutex_);
    counters_ = {exchange.bytesReceived, headersFetched, exchange.connections};
}

} // namespace vantrel
