// The offline trust store of the signature check: the system's CA certificates
// plus the roots named by TARNSIGHT_TRUST_ROOTS (a PEM file, or a folder).
#pragma once

#include <openssl/x509.h>

namespace tarnsight {

// A new store. System certificates are looked up by subject hash in the
// system's hashed certificate folder, so only the issuers a chain needs are
// read; the bundle file is read only when that folder has no hashed links.
// TARNSIGHT_TRUST_ROOTS: a PEM file is read whole; a folder with hashed links
// is looked up the same way, any other folder has each regular file read as
// PEM. An unreadable setting adds nothing. The caller frees the store.
X509_STORE* new_trust_store();

// The store of this process, built on first use and kept; built again only
// when TARNSIGHT_TRUST_ROOTS names something else. Each call hands out one
// reference, which the caller frees; null only when OpenSSL cannot allocate.
X509_STORE* worker_trust_store();

}  // namespace tarnsight
