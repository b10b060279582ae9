/*
 * Finds runs of printable ASCII in raw bytes, stored one byte per character or as little-endian
 * UTF-16, and reports each with its byte offset.
 */
#include "base/extracted_strings.h"

#include <algorithm>

namespace tarnsight {

namespace {

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

std::vector<ExtractedString> ascii_strings(std::span<const uint8_t> bytes, size_t min_length) {
  std::vector<ExtractedString> out;
  size_t start = 0;
  // Runs one step past the end so that a string touching the last byte is still emitted.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && printable(bytes[i])) continue;
    // The second test keeps empty runs out when `min_length` is 0.
    if (i - start >= min_length && i > start) {
      out.push_back(
          {start, std::string(reinterpret_cast<const char*>(bytes.data()) + start, i - start)});
    }
    start = i + 1;
  }
  return out;
}

std::vector<ExtractedString> utf16_strings(std::span<const uint8_t> bytes, size_t min_length) {
  std::vector<ExtractedString> out;
  // Strings may start at odd offsets, so each alignment gets its own pass: 00 41 00 42 00 yields
  // "AB" at offset 1.
  for (size_t parity = 0; parity < 2; ++parity) {
    std::string run;
    size_t run_start = parity;
    for (size_t at = parity;; at += 2) {
      const bool unit = at + 1 < bytes.size();
      if (unit && printable(bytes[at]) && bytes[at + 1] == 0) {
        if (run.empty()) run_start = at;
        run.push_back(static_cast<char>(bytes[at]));
        continue;
      }
      if (run.size() >= min_length && !run.empty()) out.push_back({run_start, run});
      run.clear();
      if (!unit) break;
    }
  }
  // The passes append one after the other, so sorting restores file order.
  std::stable_sort(out.begin(), out.end(), [](const ExtractedString& a, const ExtractedString& b) {
    return a.offset < b.offset;
  });
  return out;
}

}  // namespace tarnsight
