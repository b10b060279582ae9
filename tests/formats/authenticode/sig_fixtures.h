// The signature fixtures, made by make_sig_fixtures.sh once per build folder
// (and again when the script changes), and small helpers for tests that
// rebuild a signature inside a program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnsight::testing {

// The folder holding the made fixtures (certificates, keys and signed files).
// Makes them on first use; concurrent test processes wait on a lock.
const std::filesystem::path& sig_fixtures();

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Sets TARNSIGHT_TRUST_ROOTS for the life of the value, restoring it after.
class TrustRootsSetting {
 public:
  explicit TrustRootsSetting(const std::string& value);
  ~TrustRootsSetting();
  TrustRootsSetting(const TrustRootsSetting&) = delete;
  TrustRootsSetting& operator=(const TrustRootsSetting&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace tarnsight::testing
