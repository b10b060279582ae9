/*
 * Packs stream names into UTF-16 units and unpacks them again, and turns code page text into
 * UTF-8. Encoding maps characters to numbers with alphabet_index and decoding maps them back
 * through kAlphabet, so both must keep the same order. Text conversion tries the plain cases first
 * and leaves iconv for last.
 */
#include "formats/msidb/msi_names.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "base/text.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "formats/cfb/cfb.h"

namespace tarnsight {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";

int alphabet_index(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 36);
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string decode_iconv(std::string_view bytes, uint32_t codepage) {
  const std::string name = "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return decode_windows_1252(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  std::string out;
  std::string chunk(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = chunk.data();
    size_t o_left = chunk.size();
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk.data(), chunk.size() - o_left);
    if (r == static_cast<size_t>(-1)) {
      // Only the output chunk is full. What was converted is already appended and iconv has moved
      // the input on, so the next pass continues from there.
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement, skip one byte.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      // Puts the converter back into its initial state, so the bad bytes don't affect what
      // follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string msi_encode_stream_name(std::string_view name, bool table) {
  const std::u16string text = utf8_to_utf16(name);
  std::u16string out;
  if (table) out.push_back(kMsiTablePrefix);
  for (size_t i = 0; i < text.size(); ++i) {
    const int a = alphabet_index(text[i]);
    if (a < 0) {
      out.push_back(text[i]);
      continue;
    }
    const int b = i + 1 < text.size() ? alphabet_index(text[i + 1]) : -1;
    if (b >= 0) {
      // Two 6-bit numbers share a unit, the first in the low bits. "Ta" has 29 and 36, so it
      // becomes 0x3800 + 29 + 2304 = 0x411D. The largest pair, 63 and 63, gives 0x47FF, just below
      // the range for single characters.
      out.push_back(static_cast<char16_t>(0x3800 + a + (b << 6)));
      ++i;
    } else {
      out.push_back(static_cast<char16_t>(0x4800 + a));
    }
  }
  return out;
}

std::string msi_decode_stream_name(std::u16string_view raw) {
  std::u16string out;
  for (char16_t c : raw) {
    if (c >= 0x3800 && c <= 0x47FF) {
      // The low six bits of 0x3800 are zero, so the mask needs no subtraction first.
      out.push_back(static_cast<char16_t>(kAlphabet[c & 0x3F]));
      out.push_back(static_cast<char16_t>(kAlphabet[(c - 0x3800) >> 6]));
    } else if (c >= 0x4800 && c <= 0x483F) {
      out.push_back(static_cast<char16_t>(kAlphabet[c - 0x4800]));
    } else {
      out.push_back(c);
    }
  }
  return utf16_to_utf8(out);
}

std::string msi_decode_codepage(std::string_view bytes, uint32_t codepage) {
  bool ascii = true;
  for (unsigned char b : bytes) {
    if (b >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(bytes);
  if (codepage == 65001) return utf8_lossy(bytes);
  if (codepage == 0 || codepage == 1252) {
    return decode_windows_1252(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  return decode_iconv(bytes, codepage);
}

}  // namespace tarnsight
