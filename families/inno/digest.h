// The checksum or digest a data entry records, taken over the file's bytes
// as they pass and compared at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/expected.h"
#include "families/inno/entries.h"

namespace tarnsight {
class StreamedDigest;
}

namespace tarnsight::inno {

class ExtractedDigest {
 public:
  explicit ExtractedDigest(const DataChecksum& checksum);
  ExtractedDigest(const ExtractedDigest&) = delete;
  ExtractedDigest& operator=(const ExtractedDigest&) = delete;
  ~ExtractedDigest();

  void update(std::span<const uint8_t> bytes);
  // Success, or "{digest} of the extracted data does not match the installer's record".
  Expected<void, std::string> verify();

 private:
  const DataChecksum& checksum_;
  uint32_t sum_ = 0;                      // Adler-32 or CRC-32
  std::unique_ptr<StreamedDigest> hash_;  // MD5, SHA-1, SHA-256
};

}  // namespace tarnsight::inno
