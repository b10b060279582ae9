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

  uint64_t remaining() const { return position >= data.size() ? 0 : data.size() - position; }
};

// A list of names in bit order; built per record without allocating.
struct FlagNames {
  std::array<std::string_view, 64> names{};
  size_t count = 0;
  // Bits the set occupies: at least one per name, more when the set is padded.
  size_t bits = 0;
  void add(std::string_view name) {
    if (count < names.size()) names[count++] = name;
  }
  void add_if(bool present, std::string_view name) {
    if (present) add(name);
  }
  // Some sets are stored as if they held `n` flags, unnamed ones included.
  void pad_to(size_t n) { bits = n; }
  size_t stored_bits() const { return count > bits ? count : bits; }
};

// The names of the set bits, views of constant texts.
using FlagSet = std::vector<std::string_view>;

bool has_flag(const FlagSet& flags, std::string_view name);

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
// A raw string decoded as UTF-16LE (Unicode data) or Windows-1252.
Read<std::string> read_text(SetupReader& r);
// Decodes stored string bytes the way read_text does.
std::string decode_setup_text(std::span<const uint8_t> bytes, bool unicode);
// The count when the bytes left can hold it, else "{name} count {n} exceeds the header data".
Read<uint32_t> check_entry_count(const SetupReader& r, std::string_view name, uint32_t count);
Read<uint64_t> read_flag_bits(SetupReader& r, size_t n);
Read<FlagSet> read_flags(SetupReader& r, const FlagNames& names);
// MinVersion and OnlyBelowVersion (20 bytes); the NT MinVersion as text.
Read<std::string> read_version_range(SetupReader& r);
Read<EntryConditions> read_entry_conditions(SetupReader& r, uint32_t version);

}  // namespace tarnsight::inno
