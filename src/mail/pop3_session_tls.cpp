// The TLS side of a POP3 session: the handshake (implicit TLS or after STLS), the trust
// roots, and the check of the server's certificate against the host name or address typed.
#include "pop3_session_tls.h"

#include "tcp_connect.h"
#include "tls_roots.h"

#include <openssl/x509v3.h>

namespace vantrel::pop3 {

// Turns the connected socket into a verified TLS connection and records why that failed.
// handshake() builds a new context and SSL object, sets the lowest version, the roots and the
// expected peer, then drives SSL_connect under one deadline shared by all its rounds. Setup and
// handshake errors go to fail(), mostly with this thread's OpenSSL error queue, drained here, as
// the detail.
QString openSslErrors() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

bool Session::tlsActive() const {
    return tls_ && tls_->ssl;
}

bool Session::startTls() {
    return handshake(stepDeadline());
}

bool Session::handshake(const QDeadlineTimer& until) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_client_method());
    if (!tls_->ctx) {
        fail(Fault::Tls, openSslErrors());
        return false;
    }
    SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
    trustSystemRoots(tls_->ctx);
    SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
    // SSL_new takes over the context's settings, so the version floor and verify mode must be set
    // before it.
    tls_->ssl = SSL_new(tls_->ctx);
    // OpenSSL takes a Winsock handle as an int, as its own Windows code does.
    if (!tls_->ssl || SSL_set_fd(tls_->ssl, static_cast<int>(fd_)) != 1) {
        fail(Fault::Tls, openSslErrors());
        return false;
    }
    in6_addr address{};
    const bool literal = ::inet_pton(AF_INET, asciiHost_.constData(), &address) == 1 ||
                         ::inet_pton(AF_INET6, asciiHost_.constData(), &address) == 1;
    // SNI allows host names only, so an IP literal is matched against the certificate without it.
    // Either way the expected peer must be set before SSL_connect, which does the verification.
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_->ssl), asciiHost_.constData());
    } else {
        SSL_set_tlsext_host_name(tls_->ssl, asciiHost_.constData());
        SSL_set1_host(tls_->ssl, asciiHost_.constData());
    }
    for (;;) {
        // SSL_get_error also looks at this thread's error queue; a stale entry could turn a plain
        // want-read into a failure.
        ERR_clear_error();
        const int rc = SSL_connect(tls_->ssl);
        if (rc == 1)
            break;
        const int error = SSL_get_error(tls_->ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
                return false;
            continue;
        }
        // The result stays X509_V_OK when the handshake broke before a certificate was judged;
        // that case ends as Fault::Tls below.
        const long verify = SSL_get_verify_result(tls_->ssl);
        if (verify != X509_V_OK) {
            fail(verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH
                     ? Fault::CertificateName
                 : verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID
                     ? Fault::CertificateExpired
                     : Fault::Certificate,
                 QString::fromLatin1(X509_verify_cert_error_string(verify)));
        } else {
            const QString errors = openSslErrors();
            fail(Fault::Tls, errors.isEmpty() ? QStringLiteral("connection closed during the "
                                                               "TLS handshake")
                                              : errors);
        }
        tls_.reset();
        return false;
    }
    return true;
}

} // namespace vantrel::pop3
