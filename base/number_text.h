// Numbers written as text: decimal numbers, hexadecimal digits and the bytes
// they spell.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnsight {

// ASCII digits after at most one "+", fitting in 64 bits; nothing else, not
// even surrounding blanks.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// The same, fitting in 32 bits.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);

// ASCII digits after at most one "+" or "-", fitting in a signed 64 bits;
// nothing else.
std::optional<int64_t> parse_decimal_i64(std::string_view text);

// The same, fitting in a signed 32 bits.
std::optional<int32_t> parse_decimal_i32(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes an even count of hexadecimal digits spells, two digits a byte;
// nothing for an odd count or any other character.
std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text);

}  // namespace tarnsight
