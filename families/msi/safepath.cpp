#include "families/msi/safepath.h"

#include <vector>

#include "base/utf8.h"

namespace tarnsight::msi {

namespace {

constexpr size_t kMaxUnits = 240;
constexpr size_t kMaxBytes = 255;  // the longest name a Linux file system takes
constexpr size_t kMaxExtensionUnits = 16;

// One character of a UTF-8 text: its code point and where it lies.
struct Char {
  char32_t cp;
  size_t pos;
  size_t len;
};

std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = utf8_next(s, i);
    out.push_back({cp, start, i - start});
  }
  return out;
}

size_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

size_t utf16_length(std::string_view s) {
  size_t n = 0;
  for (const Char& c : chars_of(s)) n += utf16_units(c.cp);
  return n;
}

bool is_replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
    case 0x200E:
    case 0x200F:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  }
}

void trim_trailing_dots_and_blanks(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = "_";
}

bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  for (const char* r : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (upper == r) return true;
  }
  // COM or LPT followed by one digit, the superscripts one to three included.
  auto cs = chars_of(upper);
  if (cs.size() != 4) return false;
  bool prefix = upper.starts_with("COM") || upper.starts_with("LPT");
  char32_t d = cs[3].cp;
  return prefix && ((d >= U'0' && d <= U'9') || d == 0xB9 || d == 0xB2 || d == 0xB3);
}

// Takes whole characters from the front of `rest` while they fit the budget
// (in UTF-16 units, and in bytes when `byte_budget` is given).
std::string take_fitting(std::string_view rest, size_t unit_budget, size_t byte_budget) {
  std::string out;
  size_t units = 0;
  for (const Char& c : chars_of(rest)) {
    size_t u = utf16_units(c.cp);
    if (units + u > unit_budget || out.size() + c.len > byte_budget) break;
    units += u;
    out.append(rest.substr(c.pos, c.len));
  }
  return out;
}

// The extension kept by a cut: from the last "." (not the first character) to
// the end, when it has at most 16 UTF-16 units.
std::string_view short_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot);
  return utf16_length(ext) <= kMaxExtensionUnits ? ext : std::string_view{};
}

}  // namespace

std::string truncate_bytes_keeping_extension(std::string_view name, size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::string_view ext = short_extension(name);
  if (ext.size() >= max_bytes) ext = {};
  std::string_view rest = name.substr(0, name.size() - ext.size());
  std::string out = take_fitting(rest, SIZE_MAX, max_bytes - ext.size());
  out.append(ext);
  return out;
}

std::string truncate_keeping_extension(std::string_view name, size_t max_units) {
  if (utf16_length(name) <= max_units) return std::string(name);
  std::string_view ext = short_extension(name);
  std::string_view rest = name.substr(0, name.size() - ext.size());
  size_t ext_units = utf16_length(ext);
  std::string out = take_fitting(rest, max_units > ext_units ? max_units - ext_units : 0, SIZE_MAX);
  out.append(ext);
  return out;
}

std::string safe_path_component(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (const Char& c : chars_of(text)) {
    if (is_replaced(c.cp)) {
      s.push_back('_');
    } else if (c.cp == U'\uFFFD' && text.substr(c.pos, c.len) != "\xEF\xBF\xBD") {
      s.append("\xEF\xBF\xBD");
    } else {
      s.append(text.substr(c.pos, c.len));
    }
  }
  trim_trailing_dots_and_blanks(s);
  if (is_reserved_device_name(s)) s = "_" + s;
  s = truncate_keeping_extension(s, kMaxUnits);
  trim_trailing_dots_and_blanks(s);
  if (s.size() > kMaxBytes) {
    s = truncate_bytes_keeping_extension(s, kMaxBytes);
    trim_trailing_dots_and_blanks(s);
  }
  return s;
}

bool fits_component(std::string_view name) {
  return name.size() <= kMaxBytes && utf16_length(name) <= kMaxUnits;
}

std::string cut_keeping_tail(std::string_view head, std::string_view tail) {
  const size_t tail_units = utf16_length(tail);
  if (tail_units >= kMaxUnits || tail.size() >= kMaxBytes) return std::string(tail);
  std::string out = take_fitting(head, kMaxUnits - tail_units, kMaxBytes - tail.size());
  out.append(tail);
  return out;
}

size_t utf16_units_of(std::string_view text) { return utf16_length(text); }

}  // namespace tarnsight::msi
