// The Windows certificate store's roots, the ones Schannel (and so the SMTP side) trusts.
// wincrypt.h first: OpenSSL's headers then take back the names (X509_NAME ...) it defines.
#include <windows.h>

#include <wincrypt.h>

#include "tls_roots.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace vantrel {

void trustSystemRoots(SSL_CTX* ctx) {
    // SSL_CERT_FILE and SSL_CERT_DIR count as on Linux; OpenSSL's built-in paths name nothing
    // on Windows.
    SSL_CTX_set_default_verify_paths(ctx);
    X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
    // The user's view of "ROOT" includes the machine's roots and the user's own additions.
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    const CERT_CONTEXT* certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        const unsigned char* der = certificate->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (!x509)
            continue;
        X509_STORE_add_cert(trusted, x509); // a duplicate of SSL_CERT_FILE's is refused: fine
        X509_free(x509);
    }
    ::CertCloseStore(store, 0);
    ERR_clear_error();
}

} // namespace vantrel
