// The Authenticode check of the scanned file, recorded as the report's signature.
#pragma once

#include <cstdint>
#include <string>

#include "formats/authenticode/authenticode.h"

namespace tarnsight {

struct Report;

// Checks the file's signature offline and stores the verdict as the report's
// signature; may add one note. Never fails.
void verify_authenticode(const std::string& path, Report& report);

// Records the outcome of a check (the part of verify_authenticode after the
// platform call).
void apply_trust_outcome(const platform::TrustOutcome& outcome, Report& report);

// "YYYY-MM-DD HH:MM:SS UTC" for seconds since 1970.
std::string signature_timestamp_text(int64_t unix_seconds);

}  // namespace tarnsight
