// The read position over a 7z header held in memory, and the small readers the
// header records are built from. Every read past the end is "7z header truncated".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tarnsight {

struct SevenZipCursor {
  std::span<const uint8_t> data;
  size_t position = 0;

  size_t remaining() const { return data.size() - position; }
};

inline const char* const kSevenZipTruncated = "7z header truncated";

Expected<uint8_t, std::string> read_7z_byte(SevenZipCursor& cursor);
// A view of the next n bytes.
Expected<std::span<const uint8_t>, std::string> read_7z_bytes(SevenZipCursor& cursor, uint64_t n);
Expected<uint64_t, std::string> read_7z_number(SevenZipCursor& cursor);
// n numbers; the list grows only with the numbers actually read.
Expected<std::vector<uint64_t>, std::string> read_7z_numbers(SevenZipCursor& cursor, uint64_t n);
Expected<uint32_t, std::string> read_7z_u32(SevenZipCursor& cursor);

// n bits, most significant bit first ("7z bit vector too large" above 1,000,000).
Expected<std::vector<bool>, std::string> read_7z_bits(SevenZipCursor& cursor, uint64_t n);

// A defined-vector: either every entry is defined (a flag, whatever n is) or
// one bit per entry.
struct SevenZipDefined {
  bool all = false;
  std::vector<bool> bits;

  bool defined(uint64_t i) const { return all || (i < bits.size() && bits[i]); }
  uint64_t count(uint64_t n) const;
};

Expected<SevenZipDefined, std::string> read_7z_defined(SevenZipCursor& cursor, uint64_t n);

// A defined-vector of n entries and four bytes per defined entry, stepped over.
Expected<void, std::string> skip_7z_digests(SevenZipCursor& cursor, uint64_t n);

}  // namespace tarnsight
