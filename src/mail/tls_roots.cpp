// OpenSSL's own view of the system's store.
#include "tls_roots.h"

namespace vantrel {

void trustSystemRoots(SSL_CTX* ctx) {
    // OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR itself here, else the system's store.
    SSL_CTX_set_default_verify_paths(ctx);
}

} // namespace vantrel
