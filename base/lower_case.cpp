/*
 * Lower-cases UTF-8 text, byte by byte when it is pure ASCII and through ICU otherwise.
 */
#include "base/lower_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarnsight {

std::string lower_case_full(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The full mapping can lengthen the text: U+0130 becomes "i" and a combining dot.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace tarnsight
