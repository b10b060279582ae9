// Compiled into every program of the project (through tarnsight_deps), so
// that OpenSSL starts the same way everywhere, before its first use.
//
// OpenSSL frees its per-thread state in an exit handler unless told not to.
// Threads of the blocking pool and of the options map that are still alive
// when the process exits free the same state again on their way out, which is
// a double free. OPENSSL_INIT_NO_ATEXIT leaves that state to the threads and
// the process exit.
//
// The library is used offline, for digests and signature checks, and its
// answers must not depend on the machine's configuration: the system's
// openssl.cnf (or OPENSSL_CONF) is not read, and neither are the error
// strings, which nothing here prints, nor the table of cipher names, which
// nothing here looks up (formats/authenticode/trust_store.cpp reads PEM files
// that hold an encrypted key without it). Each costs a worker's first
// signature check a few tenths of a millisecond otherwise.
#include <openssl/crypto.h>

namespace {

[[maybe_unused]] const int kOpensslInitialised =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG |
                            OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ADD_ALL_CIPHERS,
                        nullptr);

}  // namespace
