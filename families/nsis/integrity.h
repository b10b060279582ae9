// The installer's own integrity check: a CRC-32 over its data, stored in the
// 4 bytes that end the archive. The stub refuses to run when it does not
// match ("Installer integrity check has failed"), so the readers refuse to
// extract from such a file and the report says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/source.h"
#include "families/nsis/archive.h"

namespace tarnsight::nsis {

inline constexpr std::string_view kIntegrityFailedText =
    "The installer's integrity check fails: its data is damaged";

// The bytes the CRC covers: from offset 512 of the file (the stub's first
// block is left out, unless the first header lies in it) up to the 4 bytes
// stored at the end of the archive. Data appended after the archive (a
// signature, an overlay) lies outside.
struct IntegrityRange {
  uint64_t begin = 0;
  uint64_t end = 0;  // the stored CRC lies at [end, end + 4)
  uint64_t size() const { return end - begin; }
};

// None when the first header's flags say the installer was built without
// the check (the no-CRC flag without the force flag).
std::optional<IntegrityRange> integrity_range(const FirstHeader& first);

enum class Integrity : uint8_t { Passes, Fails };

// A byte source that reads through to another and, once started, folds into
// a running CRC-32 each byte of the range the first time a read passes it. A
// read beyond the bytes folded so far first reads the gap itself, so the
// check costs one pass over the range whatever the readers above ask for,
// and none of their bytes is read twice for it.
class CrcTap final : public ByteSource {
 public:
  explicit CrcTap(const ByteSource& inner);
  ~CrcTap() override;
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;

  // From here on reads fold the range's bytes.
  void start(IntegrityRange range);
  bool started() const { return range_.has_value(); }
  // Bytes of the range that no read has passed yet.
  uint64_t left() const;
  // Reads what is left of the range, then compares the CRC with the stored
  // one. A file that ends before the stored CRC fails the check.
  IoResult<Integrity> finish() const;
  // Bytes this tap read for the check on top of what the readers asked for.
  uint64_t extra_bytes_read() const { return extra_; }

 private:
  IoResult<void> fold_to(uint64_t position) const;
  void fold(uint64_t offset, std::span<const uint8_t> bytes) const;

  const ByteSource& inner_;
  std::optional<IntegrityRange> range_;
  mutable uint64_t folded_ = 0;  // the range's bytes below this are folded
  mutable uint32_t crc_ = 0;
  mutable uint64_t extra_ = 0;
  mutable std::optional<IoError> failure_;
  mutable std::unique_ptr<uint8_t[]> scratch_;
};

}  // namespace tarnsight::nsis
