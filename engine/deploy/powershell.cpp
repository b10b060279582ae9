/*
 * Decodes UTF-8 one character at a time only to classify it, then copies that character's source
 * bytes, so whatever is kept is never re-encoded.
 */
#include "engine/deploy/powershell.h"

#include "base/utf8.h"

namespace tarnsight {

namespace {

bool is_powershell_quote(char32_t c) {
  return c == U'\'' || c == U'\u2018' || c == U'\u2019' || c == U'\u201A' || c == U'\u201B';
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string powershell_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = utf8_next(text, i);
    out.append(text.substr(start, i - start));
    // A second copy of the same bytes doubles the quote as itself: it's becomes it''s, and a
    // U+2019 takes six bytes instead of three.
    if (is_powershell_quote(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

std::string strip_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = utf8_next(text, i);
    if (!is_control(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

// Removing CR and LF keeps the value on one line of the script.
std::string powershell_script_value(std::string_view text) {
  return powershell_single_quoted(strip_control_characters(text));
}

}  // namespace tarnsight
