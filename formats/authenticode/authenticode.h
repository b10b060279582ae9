// Offline Authenticode check: answers the result code Windows' trust provider
// would give for a signed PE, Windows Installer file or packaged app, using
// only local trust roots (the system CA bundle plus TARNSIGHT_TRUST_ROOTS).
// No network, no revocation check, and it never fails: every outcome is a code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnsight::platform {

struct TrustOutcome {
  uint32_t code = 0;                    // 0 = trusted, else an HRESULT-style code
  std::optional<std::string> signer;    // signer certificate's display name
  std::optional<std::string> issuer;    // its issuer's display name
  bool countersigned = false;           // a timestamp verified
  std::optional<int64_t> verify_as_of;  // UTC seconds since the epoch of that timestamp
  bool too_large = false;               // the check stopped at its budget of work
  uint64_t inflated_bytes = 0;          // packaged-app data inflated to hash it
};

TrustOutcome authenticode_check(const std::string& path);

}  // namespace tarnsight::platform
