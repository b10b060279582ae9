// Compiled into every program of the project (through tarnsight_deps).
//
// OpenSSL frees its per-thread state in an exit handler unless told not to.
// Threads of the blocking pool and of the options map that are still alive
// when the process exits free the same state again on their way out, which is
// a double free. Initialising the library first with OPENSSL_INIT_NO_ATEXIT
// leaves that state to the threads and the process exit.
#include <openssl/crypto.h>

namespace {

[[maybe_unused]] const int kOpensslInitialised =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

}  // namespace
