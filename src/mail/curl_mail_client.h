// MailClient on libcurl (SMTP, POP3, TLS) and GMime (building the request, reading headers).
#pragma once

#include "mail_client.h"

namespace vantrel {

struct CurlMailOptions {
    long connectTimeoutSeconds = 10;
    long exchangeTimeoutSeconds = 30;
};

class CurlMailClient final : public MailClient {
public:
    explicit CurlMailClient(CurlMailOptions options = {});
    QString SendMail(const SmtpRequest& request) override;
    UidlListing listUidls(const PopLogin& login) override;
    MailboxListing RcvMail(const PopLogin& login, const QString& command,
                           PauseMailbox& pause) override;

private:
    CurlMailOptions options_;
};

} // namespace vantrel
