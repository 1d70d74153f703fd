// One libcurl exchange with a mail server: the handle, what it received, the time limits and
// the Japanese reason of a failure. Shared by the SMTP and the POP3 side of CurlMailClient.
#pragma once

#include "curl_mail_client.h"
#include "secret_scrub.h"
#include "server_field.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <curl/curl.h>

#include <array>

namespace vantrel {

extern const QString kAccountLabel;
extern const QString kMobileLabel;
extern const QString kSendFailed;
extern const QString kListFailed;

void ensureCurl();

// One easy handle and what its transfers received.
struct Exchange {
    explicit Exchange(MailService kind) : service(kind), handle(curl_easy_init()) {}
    ~Exchange() {
        if (handle)
            curl_easy_cleanup(handle); // closes the connection (QUIT) with the handle's cache
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    MailService service;
    CURL* handle;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    QByteArray body;
    qint64 bytesReceived = 0;
    QByteArray lastRefusal; // the server's last "-ERR" or 4xx/5xx line
    int connections = 0;
    // SMTP only (see traceSmtpCommands): the verb of the last command sent ("EHLO", "RCPT"
    // ...), the mechanism of the last AUTH sent, the mechanisms the last EHLO offered, and the
    // name we greeted with. Never a command's arguments, which may hold the password.
    QByteArray lastCommand;
    QByteArray authTried;
    QList<QByteArray> authOffered;
    bool startTlsAccepted = false; // the server said 220 to STARTTLS: what follows is over TLS
    QString greetingName;
};

// A server's line is kept up to this much, and shown up to kServerWordsChars once scrubbed.
inline constexpr qsizetype kMaxKeptReplyLine = 64 * 1024;
inline constexpr qsizetype kServerWordsChars = 300;
// Empty, or why the password cannot go into a mail command.
QString passwordProblem(const QString& password);
QString failureText(const QString& action, const MailServer& server, CURLcode code,
                    const Exchange& exchange, const QString& password, const QString& user = {});
// The one layout of a failure: "action (server): reason (server's words) [technical words]".
QString composeFailure(const QString& action, const MailServer& server, const QString& reason,
                       const QByteArray& serverWords, const QString& technical,
                       const QString& password, const QString& user = {});
// Lets `exchange` follow which SMTP commands libcurl sends (for the failure texts and the
// choice of another login mechanism).
void traceSmtpCommands(Exchange& exchange);
// What every handle gets: the server, TLS with verification, credentials and time limits.
void configure(Exchange& exchange, const MailServer& server, const QByteArray& url,
               const QString& user, const QString& password, const CurlMailOptions& options);
// One perform within the call's overall time budget.
CURLcode perform(Exchange& exchange, const QDeadlineTimer& deadline);

} // namespace vantrel
