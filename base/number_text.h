// Numbers written as text: hexadecimal digits and the bytes they spell.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnsight {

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
