/*
 * Converts text between UTF-16 and UTF-8. The conversions to UTF-8 share one template that sees
 * its input only as a count and a function giving unit i, so each caller settles byte order and
 * storage in its lambda. The way back parses UTF-8 itself and puts U+FFFD for malformed input
 * instead of failing.
 */
#include "base/utf16.h"

#include "base/utf8.h"

namespace tarnsight {

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes `count` units read by `unit(i)`.
template <typename UnitAt>
std::optional<std::string> decode_units(size_t count, UnitAt unit, Utf16Policy policy) {
  std::string out;
  // A first guess only: a unit from 0x800 up takes three bytes, so the string may still grow.
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char32_t u = unit(i);
    if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(unit(i + 1))) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      if (policy == Utf16Policy::Strict) return std::nullopt;
      append_utf8(out, U'\uFFFD');
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_utf16(std::span<const uint8_t> bytes, Utf16Order order,
                                        Utf16Policy policy) {
  const bool big = order == Utf16Order::BigEndian;
  return decode_units(
      bytes.size() / 2,
      [&](size_t i) -> char32_t {
        const char32_t a = bytes[2 * i];
        const char32_t b = bytes[2 * i + 1];
        return big ? (a << 8) | b : (b << 8) | a;
      },
      policy);
}

std::string utf16le_to_string(std::span<const uint8_t> bytes) {
  // Dereferencing holds because only the strict policy can give nullopt.
  return *decode_utf16(bytes, Utf16Order::LittleEndian, Utf16Policy::Lossy);
}

std::string utf16_to_utf8(std::u16string_view units) {
  return *decode_units(
      units.size(), [&](size_t i) -> char32_t { return units[i]; }, Utf16Policy::Lossy);
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    uint32_t c = 0xFFFD;
    // These defaults stand when no branch matches: one U+FFFD, then on to the next byte. A cut-off
    // E2 82 therefore gives two of them.
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size() && (s[i + 1] & 0xC0) == 0x80 && b >= 0xC2) {
      c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size() && (s[i + 1] & 0xC0) == 0x80 &&
               (s[i + 2] & 0xC0) == 0x80) {
      c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
      // n stays 3, so a surrogate form such as ED A0 80 becomes a single U+FFFD.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size() && (s[i + 1] & 0xC0) == 0x80 &&
               (s[i + 2] & 0xC0) == 0x80 && (s[i + 3] & 0xC0) == 0x80) {
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
          (s[i + 3] & 0x3F);
      n = 4;
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      // For 0x1F600 the remainder 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

}  // namespace tarnsight
