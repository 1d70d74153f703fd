// SMTP submission of the request mail through libcurl.
#include "curl_exchange.h"
#include "mail_address.h"
#include "mail_mime.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

struct Upload {
    const QByteArray* data = nullptr;
    qsizetype offset = 0;
};

size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const qsizetype chunk =
        std::min(static_cast<qsizetype>(size * count), upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->constData() + upload->offset, static_cast<size_t>(chunk));
    upload->offset += chunk;
    return static_cast<size_t>(chunk);
}

// The name we greet the SMTP server with: the machine's, when it is a plain DNS name.
QString ehloName() {
    static const QRegularExpression dnsName(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    const QString name = QSysInfo::machineHostName();
    return dnsName.match(name).hasMatch() ? name : QStringLiteral("localhost");
}

} // namespace

SendResult CurlMailClient::SendMail(const SmtpRequest& request) {
    SendResult result;
    const auto failed = [&](QString error) {
        result.error = std::move(error);
        return result;
    };
    const ServerFieldResult parsed = parseServerField(request.server, MailService::Smtp);
    if (!parsed.ok)
        return failed(kSendFailed + QStringLiteral(": ") + parsed.error);
    for (const QString& problem :
         {mailAddressProblem(request.from, kAccountLabel),
          mailAddressProblem(request.to, kMobileLabel), passwordProblem(request.password)}) {
        if (!problem.isEmpty())
            return failed(kSendFailed + QStringLiteral(": ") + problem);
    }
    const MailServer& server = parsed.server;

    const QByteArray message =
        buildRequestMessage(request, QDateTime::currentDateTime(), newMessageId(request.from));
    Exchange exchange(MailService::Smtp);
    if (!exchange.handle)
        return failed(kSendFailed + QStringLiteral(": libcurl を初期化できません"));
    // libcurl logs in only when the server offers AUTH; a server without AUTH gets none.
    configure(exchange, server, server.url(ehloName()), request.from, request.password, options_);
    const QByteArray sender = "<" + request.from.toUtf8() + ">";
    const QByteArray recipient = "<" + request.to.toUtf8() + ">";
    curl_easy_setopt(exchange.handle, CURLOPT_MAIL_FROM, sender.constData());
    curl_slist* recipients = curl_slist_append(nullptr, recipient.constData());
    curl_easy_setopt(exchange.handle, CURLOPT_MAIL_RCPT, recipients);
    Upload upload{&message, 0};
    curl_easy_setopt(exchange.handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(exchange.handle, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(exchange.handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(exchange.handle, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(message.size()));
    const CURLcode code = perform(exchange, QDeadlineTimer(options_.exchangeTimeoutSeconds * 1000));
    curl_slist_free_all(recipients);
    recordCounters(exchange, 0);
    if (code != CURLE_OK)
        return failed(failureText(kSendFailed, server, code, exchange, request.password));
    result.ok = true;
    return result;
}

} // namespace vantrel
