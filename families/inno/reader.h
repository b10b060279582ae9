// The cursor through which every record of a decompressed setup-0 block is
// read: little-endian integers, length-prefixed strings, packed flag sets, the
// Windows version pair and the condition block most entries share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "families/inno/flags.h"

namespace tarnsight::inno {

// Packs a dotted setup data version: a<<24 | b<<16 | c<<8 | d.
constexpr uint32_t pack_version(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

template <typename T>
using Read = Expected<T, std::string>;

struct SetupReader {
  std::span<const uint8_t> data;
  uint64_t position = 0;
  bool unicode = false;
  // ANSI data: the code page of the texts read through this cursor (the
  // first language's); 0 reads as Windows-1252.
  uint32_t code_page = 0;

  uint64_t remaining() const { return position >= data.size() ? 0 : data.size() - position; }
};

// The flags of one set in the order a version stores them; built per record
// without allocating.
template <typename Flag>
struct FlagOrder {
  std::array<Flag, 64> flags{};
  size_t count = 0;
  // Bits the set occupies: at least one per flag, more when the set is padded.
  size_t bits = 0;
  void add(Flag f) {
    if (count < flags.size()) flags[count++] = f;
  }
  void add_if(bool present, Flag f) {
    if (present) add(f);
  }
  // Some sets are stored as if they held `n` flags, unnamed ones included.
  void pad_to(size_t n) { bits = n; }
  size_t stored_bits() const { return count > bits ? count : bits; }
};

struct EntryConditions {
  std::string components;
  std::string tasks;
  std::string languages;
  std::string check;
  std::string after_install;
  std::string before_install;
  bool operator==(const EntryConditions&) const = default;
};

Read<std::span<const uint8_t>> read_bytes(SetupReader& r, uint64_t n);
Read<uint8_t> read_u8(SetupReader& r);
Read<uint16_t> read_u16(SetupReader& r);
Read<uint32_t> read_u32(SetupReader& r);
Read<uint64_t> read_u64(SetupReader& r);
// A u32 length, then that many bytes, borrowed from the block.
Read<std::span<const uint8_t>> read_raw_string(SetupReader& r);
// A raw string decoded as UTF-16LE (Unicode data) or in the reader's code page.
Read<std::string> read_text(SetupReader& r);
// Stored string bytes as UTF-8: UTF-16LE for Unicode data, else text in the
// Windows code page `code_page` (0: Windows-1252).
std::string decode_setup_text(std::span<const uint8_t> bytes, bool unicode, uint32_t code_page = 0);
// The count when the bytes left can hold it, else "{name} count {n} exceeds the header data".
Read<uint32_t> check_entry_count(const SetupReader& r, std::string_view name, uint32_t count);
Read<uint64_t> read_flag_bits(SetupReader& r, size_t n);

template <typename Flag>
Read<FlagSet<Flag>> read_flags(SetupReader& r, const FlagOrder<Flag>& order) {
  auto bits = read_flag_bits(r, order.stored_bits());
  if (!bits) return unexpected(std::move(bits).error());
  FlagSet<Flag> out;
  for (size_t i = 0; i < order.count; ++i) {
    if ((*bits >> i) & 1) out.set(order.flags[i]);
  }
  return out;
}

// MinVersion and OnlyBelowVersion (20 bytes); the NT MinVersion as text.
Read<std::string> read_version_range(SetupReader& r);
Read<EntryConditions> read_entry_conditions(SetupReader& r, uint32_t version);

}  // namespace tarnsight::inno
