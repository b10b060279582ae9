// The Authenticode check of the scanned file, recorded as the report's signature.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/authenticode/authenticode.h"

namespace tarnsight {

struct Report;

namespace platform {
class WorkerThread;
}

// The file's offline signature check, started on a thread of its own so that
// it reads and hashes the file while the family reader reads it too: it opens
// the file through its own source and shares nothing with the reader. The
// processor time is the same; the report is ready sooner where a second
// processor is free. Without a thread to spare, the check runs in record().
class SignatureCheck {
 public:
  explicit SignatureCheck(std::string path);
  ~SignatureCheck();  // waits for the check
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // Waits for the check and stores the verdict as the report's signature; may
  // add one note. A failure the check threw is thrown here.
  void record(Report& report);

 private:
  std::string path_;
  std::optional<TrustOutcome> outcome_;
  std::exception_ptr failure_;
  std::unique_ptr<platform::WorkerThread> thread_;
};

// Records the outcome of a check as the report's signature.
void apply_trust_outcome(const TrustOutcome& outcome, Report& report);

// The sentence naming the roots this machine does not hold that a signature's
// chains end at, and how to add them. Empty when there are none.
std::string missing_roots_text(const std::vector<MissingRoot>& roots);

// "YYYY-MM-DD HH:MM:SS UTC" for seconds since 1970.
std::string signature_timestamp_text(int64_t unix_seconds);

}  // namespace tarnsight
