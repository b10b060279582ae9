// Printable runs of a byte buffer, as ASCII and as UTF-16LE text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnsight {

struct ExtractedString {
  uint64_t offset = 0;  // of the run's first byte in the buffer
  std::string text;
};

// Runs of at least `min_length` bytes in 0x20..0x7E, in buffer order.
std::vector<ExtractedString> ascii_strings(std::span<const uint8_t> bytes, size_t min_length);

// Runs of at least `min_length` UTF-16LE units in 0x20..0x7E, looked for at
// even and at odd offsets, stably sorted by offset (even pass first).
std::vector<ExtractedString> utf16_strings(std::span<const uint8_t> bytes, size_t min_length);

}  // namespace tarnsight
