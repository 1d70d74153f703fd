// POP3 polling through libcurl: the baseline listing and the headers of new messages.
#include "curl_exchange.h"
#include "mail_address.h"
#include "mail_mime.h"
#include "uidl_listing.h"

namespace vantrel {

namespace {

// The checks of a POP call that need no connection; empty when all passed.
QString popInputProblem(const PopLogin& login, ServerFieldResult& server) {
    server = parseServerField(login.server, MailService::Pop3);
    if (!server.ok)
        return server.error;
    if (QString problem = mailAddressProblem(login.user, kAccountLabel); !problem.isEmpty())
        return problem;
    return passwordProblem(login.password);
}

struct PopResult {
    bool ok = false;
    QString error;
    QList<UidlItem> items;
};

// A fresh login and UIDL on `exchange`, whose connection then stays open for TOP.
PopResult loginAndListUidls(Exchange& exchange, const MailServer& server, const PopLogin& login,
                            const CurlMailOptions& options, const QDeadlineTimer& deadline) {
    PopResult result;
    if (!exchange.handle) {
        result.error = kListFailed + QStringLiteral(": libcurl を初期化できません");
        return result;
    }
    configure(exchange, server, server.url(), login.user, login.password, options);
    // A POP3 session sees the mailbox as it was at login, so never reuse an older one.
    curl_easy_setopt(exchange.handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(exchange.handle, CURLOPT_CUSTOMREQUEST, "UIDL");
    const CURLcode code = perform(exchange, deadline);
    curl_easy_setopt(exchange.handle, CURLOPT_FRESH_CONNECT, 0L);
    if (code != CURLE_OK) {
        result.error = failureText(kListFailed, server, code, exchange, login.password);
        return result;
    }
    std::optional<QList<UidlItem>> items = parseUidlListing(exchange.body);
    if (!items) {
        result.error = QStringLiteral("%1 (POP サーバー %2): UIDL の応答を読み取れません")
                           .arg(kListFailed, server.display());
        return result;
    }
    result.ok = true;
    result.items = std::move(*items);
    return result;
}

} // namespace

BaselineResult CurlMailClient::RcvBaseline(const PopLogin& login) {
    BaselineResult listing;
    ServerFieldResult server;
    if (const QString problem = popInputProblem(login, server); !problem.isEmpty()) {
        listing.error = kListFailed + QStringLiteral(": ") + problem;
        return listing;
    }
    Exchange exchange(MailService::Pop3);
    const PopResult result =
        loginAndListUidls(exchange, server.server, login, options_,
                          QDeadlineTimer(options_.exchangeTimeoutSeconds * 1000));
    recordCounters(exchange, 0);
    if (!result.ok) {
        listing.error = result.error;
        return listing;
    }
    listing.ok = true;
    for (const UidlItem& item : result.items)
        listing.uidls.append(item.uidl);
    return listing;
}

PollResult CurlMailClient::RcvMail(const PopLogin& login, PauseMailbox& pause) {
    PollResult listing;
    int headersFetched = 0;
    ServerFieldResult server;
    if (const QString problem = popInputProblem(login, server); !problem.isEmpty()) {
        listing.error = kListFailed + QStringLiteral(": ") + problem;
        return listing;
    }

    const QDeadlineTimer deadline(options_.exchangeTimeoutSeconds * 1000);
    Exchange exchange(MailService::Pop3);
    const PopResult uidls = loginAndListUidls(exchange, server.server, login, options_, deadline);
    if (!uidls.ok) {
        recordCounters(exchange, headersFetched);
        listing.error = uidls.error;
        return listing;
    }

    QList<MailboxEntry> entries;
    for (const UidlItem& item : uidls.items) {
        if (pause.baseline.contains(item.uidl))
            continue;
        if (const auto known = pause.fetched.constFind(item.uidl); known != pause.fetched.cend()) {
            entries.append(*known);
            continue;
        }
        // Same handle, same URL: libcurl reuses the logged-in connection for TOP.
        const QByteArray top = "TOP " + QByteArray::number(item.number) + " 0";
        exchange.body.clear();
        curl_easy_setopt(exchange.handle, CURLOPT_CUSTOMREQUEST, top.constData());
        ++headersFetched;
        const CURLcode code = perform(exchange, deadline);
        if (code != CURLE_OK) {
            // What was fetched so far stays in `pause`; the next poll goes on from there.
            recordCounters(exchange, headersFetched);
            listing.error = failureText(kListFailed, server.server, code, exchange, login.password);
            return listing;
        }
        MailboxEntry entry = parseHeaderBlock(exchange.body);
        entry.uidl = item.uidl;
        pause.fetched.insert(item.uidl, entry);
        entries.append(entry);
    }
    recordCounters(exchange, headersFetched);
    listing.ok = true;
    listing.entries = std::move(entries);
    return listing;
}

} // namespace vantrel
