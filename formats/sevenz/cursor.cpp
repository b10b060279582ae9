/*
 * Readers that take bytes, numbers and bit vectors from a header in memory, all moving one cursor
 * forward. Each checks what remains before it advances, so the position never passes the end of
 * the data, which remaining() relies on for its unsigned subtraction. A read that fails partway
 * does not rewind the cursor.
 */
#include "formats/sevenz/cursor.h"

#include <algorithm>

namespace tarnsight {

namespace {

std::string truncated() { return kSevenZipTruncated; }

}  // namespace

Expected<uint8_t, std::string> read_7z_byte(SevenZipCursor& cursor) {
  if (cursor.position >= cursor.data.size()) return unexpected(truncated());
  return cursor.data[cursor.position++];
}

Expected<std::span<const uint8_t>, std::string> read_7z_bytes(SevenZipCursor& cursor, uint64_t n) {
  // Comparing n with what remains, rather than adding it to the position, cannot overflow, and it
  // makes the casts below lossless. The view shares the header's memory and must not outlive it.
  if (n > cursor.remaining()) return unexpected(truncated());
  std::span<const uint8_t> view = cursor.data.subspan(cursor.position, static_cast<size_t>(n));
  cursor.position += static_cast<size_t>(n);
  return view;
}

// The leading one bits of the first byte count the bytes that follow, lowest first; the bits after
// the first zero are the top of the value. For 81 05, one byte follows: value is 5, high is 1, and
// the result is 5 + 256 = 261.
Expected<uint64_t, std::string> read_7z_number(SevenZipCursor& cursor) {
  auto first = read_7z_byte(cursor);
  if (!first) return unexpected(first.error());
  const uint8_t b = *first;
  uint64_t value = 0;
  uint8_t mask = 0x80;
  for (unsigned i = 0; i < 8; ++i) {
    if ((b & mask) == 0) {
      const uint64_t high = b & (mask - 1u);
      return value | (high << (8 * i));
    }
    auto next = read_7z_byte(cursor);
    if (!next) return unexpected(next.error());
    value |= static_cast<uint64_t>(*next) << (8 * i);
    mask >>= 1;
  }
  // Reached only when the first byte is FF: all eight following bytes form the value.
  return value;
}

Expected<std::vector<uint64_t>, std::string> read_7z_numbers(SevenZipCursor& cursor, uint64_t n) {
  std::vector<uint64_t> numbers;
  // Each number takes at least one byte, so the header bounds the list.
  numbers.reserve(static_cast<size_t>(std::min<uint64_t>(n, cursor.remaining())));
  for (uint64_t i = 0; i < n; ++i) {
    auto v = read_7z_number(cursor);
    if (!v) return unexpected(v.error());
    numbers.push_back(*v);
  }
  return numbers;
}

Expected<uint32_t, std::string> read_7z_u32(SevenZipCursor& cursor) {
  auto bytes = read_7z_bytes(cursor, 4);
  if (!bytes) return unexpected(bytes.error());
  const auto& b = *bytes;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

Expected<std::vector<bool>, std::string> read_7z_bits(SevenZipCursor& cursor, uint64_t n) {
  // This must come before the rounding below, where n + 7 would wrap for an n near the 64-bit
  // maximum.
  if (n > 1'000'000) return unexpected(std::string("7z bit vector too large"));
  const uint64_t bytes_needed = (n + 7) / 8;
  auto bytes = read_7z_bytes(cursor, bytes_needed);
  if (!bytes) return unexpected(bytes.error());
  std::vector<bool> bits(static_cast<size_t>(n));
  // For n = 10, two bytes are read, and entry 9 is bit 0x40 of the second. The padding bits are
  // ignored.
  for (uint64_t i = 0; i < n; ++i) bits[i] = ((*bytes)[i / 8] & (0x80 >> (i % 8))) != 0;
  return bits;
}

uint64_t SevenZipDefined::count(uint64_t n) const {
  if (all) return n;
  return static_cast<uint64_t>(std::count(bits.begin(), bits.end(), true));
}

Expected<SevenZipDefined, std::string> read_7z_defined(SevenZipCursor& cursor, uint64_t n) {
  auto all = read_7z_byte(cursor);
  if (!all) return unexpected(all.error());
  SevenZipDefined defined;
  if (*all != 0) {
    defined.all = true;
    return defined;
  }
  auto bits = read_7z_bits(cursor, n);
  if (!bits) return unexpected(bits.error());
  defined.bits = std::move(*bits);
  return defined;
}

Expected<void, std::string> skip_7z_digests(SevenZipCursor& cursor, uint64_t n) {
  auto defined = read_7z_defined(cursor, n);
  if (!defined) return unexpected(defined.error());
  const uint64_t count = defined->count(n);
  // Dividing avoids a wrap in count * 4, because a set flag makes count equal to n, however large.
  // With 10 bytes left, two digests fit and a count of 3 fails.
  if (count > cursor.remaining() / 4) return unexpected(truncated());
  cursor.position += static_cast<size_t>(count * 4);
  return {};
}

}  // namespace tarnsight
