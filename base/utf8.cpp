/*
 * Measures, repairs, checks, decodes and writes UTF-8. The rules for a well-formed sequence sit in
 * one function, which answers either the length of the valid sequence at an offset or how many
 * bytes to skip. Repair, validation and stepwise decoding all advance by that answer, while the
 * encoder works on its own and also serves the Latin-1 conversion.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarnsight {

// The offset i must lie inside bytes, as the lead byte is read without a check. bad_len may be
// null when only validity matters.
size_t utf8_sequence_length(std::string_view bytes, size_t i, size_t* bad_len) {
  const size_t n = bytes.size();
  const auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range allowed for the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // After E0 a second byte below A0 would encode a value under 0x800, an overlong form; after ED
    // one above 9F would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    if (bad_len) *bad_len = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= n) break;
    const uint8_t b = at(i + k);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (k > need) return need + 1;
  // k counts the lead byte and the continuation bytes accepted so far: E2 82 41 stops at 41 with k
  // = 2, E0 80 stops at once with k = 1.
  if (bad_len) *bad_len = k;
  return 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence_length(bytes, i, &bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // bad is at least 1 here, so the loop always moves on.
      i += bad;
    }
  }
  return out;
}

namespace {
// The length of the leading run of ASCII bytes, eight at a time.
size_t ascii_prefix(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t v = 0;
    std::memcpy(&v, text.data() + i, 8);
    // Tests the top bit of eight bytes at once, whatever the byte order. The byte loop below then
    // finds the exact end within the block.
    if (v & 0x8080808080808080ULL) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}
}  // namespace

bool utf8_valid(std::string_view bytes) {
  // Valid UTF-8 splits after any ASCII byte, so only the rest is walked.
  size_t i = ascii_prefix(bytes);
  while (i < bytes.size()) {
    const size_t len = utf8_sequence_length(bytes, i, nullptr);
    if (!len) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 02 and 2C, which gives E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t utf8_next(std::string_view bytes, size_t& i) {
  size_t bad = 0;
  const size_t n = utf8_sequence_length(bytes, i, &bad);
  if (n == 0) {
    i += bad;
    return U'\uFFFD';
  }
  const auto b = static_cast<unsigned char>(bytes[i]);
  // The lead byte keeps 7, 5, 4 or 3 payload bits depending on the length; each continuation byte
  // adds six more.
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
  i += n;
  return cp;
}

std::string latin1_to_string(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) append_utf8(out, b);
  return out;
}

}  // namespace tarnsight
