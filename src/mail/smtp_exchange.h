// One libcurl exchange with an SMTP server: the handle, the reply lines and commands it saw,
// the time limits, and the Failure a failed exchange is.
#pragma once

#include "secret_scrub.h"
#include "server_field.h"
#include "smtp_pop3_client.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <curl/curl.h>

#include <array>

namespace vantrel {

void ensureCurl();

// One easy handle and what its transfers saw.
struct Exchange {
    Exchange() : handle(curl_easy_init()) {}
    ~Exchange() {
        if (handle)
            curl_easy_cleanup(handle); // closes the connection (QUIT) with the handle's cache
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    CURL* handle;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    qint64 bytesReceived = 0;
    QByteArray lastRefusal; // the server's last 4xx/5xx line
    int connections = 0;
    // Followed by traceSmtpCommands: the verb of the last command sent ("EHLO", "RCPT" ...),
    // the mechanism of the last AUTH sent, the mechanisms the last EHLO offered, and the name
    // we greeted with. Never a command's arguments, which may hold the password.
    QByteArray lastCommand;
    QByteArray authTried;
    QList<QByteArray> authOffered;
    bool startTlsAccepted = false; // the server said 220 to STARTTLS: what follows is over TLS
    QString greetingName;
};

// A server's line is kept up to this much, and shown up to kServerWordsChars once scrubbed.
inline constexpr qsizetype kMaxKeptReplyLine = 64 * 1024;
inline constexpr qsizetype kServerWordsChars = 300;

// A failure of the send at `server` (step, place, kind and remedy), without detail yet.
Failure sendFailure(const MailServer& server, FailureKind kind, Remedy remedy);
// The detail line: the server's words, then the library's ("[curl: ... (28)]"), each
// scrubbed of the password in every form it was sent in.
QString failureDetail(const QByteArray& serverWords, const QString& technical,
                      const QString& password, const QString& user = {});
// What a failed perform means, for the user.
Failure exchangeFailure(const MailServer& server, CURLcode code, const Exchange& exchange,
                        const QString& password, const QString& user);
// Lets `exchange` follow which SMTP commands libcurl sends (for the failure and the choice of
// another login mechanism).
void traceSmtpCommands(Exchange& exchange);
// What every handle gets: the server, TLS with verification, credentials and time limits.
void configure(Exchange& exchange, const MailServer& server, const QByteArray& url,
               const QString& user, const QString& password, const SmtpPop3Options& options);
// One perform within the call's overall time budget.
CURLcode perform(Exchange& exchange, const QDeadlineTimer& deadline);

} // namespace vantrel
