// What a POP3 session holds of OpenSSL, shared by its connection code and its TLS setup.
#pragma once

#include "pop3_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QString>

namespace vantrel::pop3 {

struct Session::Tls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl)
            SSL_free(ssl);
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

// The queued OpenSSL errors as one text, the queue emptied.
QString openSslErrors();

} // namespace vantrel::pop3
