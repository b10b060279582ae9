// UTF-16 text read from files, as UTF-8, and UTF-8 back to UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnsight {

enum class Utf16Order { LittleEndian, BigEndian };

// What an unpaired surrogate does to the text: `Lossy` reads it as U+FFFD,
// `Strict` gives no text at all.
enum class Utf16Policy { Lossy, Strict };

// UTF-16 code units stored in `bytes` (a trailing odd byte dropped) as UTF-8.
// Zero units are kept. Answers nothing only under the strict policy.
std::optional<std::string> decode_utf16(std::span<const uint8_t> bytes, Utf16Order order,
                                        Utf16Policy policy);

// Little-endian UTF-16 bytes as UTF-8, unpaired surrogates as U+FFFD.
std::string utf16le_to_string(std::span<const uint8_t> bytes);

// Code units as UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-8 as UTF-16; a byte that starts no well-formed sequence, and an overlong
// or surrogate form, become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace tarnsight
