// The certificates a server's chain may end in: the system's, and SSL_CERT_FILE / SSL_CERT_DIR
// when set.
#pragma once

#include <openssl/ssl.h>

namespace vantrel {

void trustSystemRoots(SSL_CTX* ctx);

} // namespace vantrel
