// Case folding. The ASCII helpers fold only A-Z, as Windows Installer keys,
// registry keys and property values do; unicode_lower is the full Unicode
// lower-casing (ICU, root locale) for names that Windows compares that way.
#pragma once

#include <string>
#include <string_view>

namespace tarnsight {

inline char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

inline std::string ascii_upper_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// The full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace tarnsight
