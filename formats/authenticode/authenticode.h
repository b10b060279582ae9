// Offline Authenticode check: answers the result code Windows' trust provider
// would give for a signed PE, Windows Installer file or packaged app, using
// only local trust roots (the system CA bundle plus TARNSIGHT_TRUST_ROOTS).
// No network, no revocation check, and it never fails: every outcome is a code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnsight {

// A root certificate that a chain of the signature ends at and that this
// machine's trust store does not hold.
struct MissingRoot {
  bool timestamp = false;  // the timestamping authority's chain, else the signer's
  std::string subject;     // the root's subject name on one line
};

struct TrustOutcome {
  uint32_t code = 0;                  // 0 = trusted, else an HRESULT-style code
  std::optional<std::string> signer;  // signer certificate's display name
  std::optional<std::string> issuer;  // its issuer's display name
  // A timestamp whose signature over the signer's verified, whatever became of
  // its authority's certificate chain.
  bool countersigned = false;
  std::optional<int64_t> verify_as_of;  // UTC seconds since the epoch of that timestamp
  bool too_large = false;               // the check stopped at its budget of work
  uint64_t inflated_bytes = 0;          // packaged-app data inflated to hash it
  // Set only when roots missing from the trust store are all that kept the
  // signature from verifying; the signer's chain first.
  std::vector<MissingRoot> missing_roots = {};
  // The digest algorithm that made the signature refused (code 0x80090008):
  // "MD5", "SHA-224", or its OID when it has no common name.
  std::optional<std::string> refused_digest = {};
};

TrustOutcome authenticode_check(const std::string& path);

}  // namespace tarnsight
