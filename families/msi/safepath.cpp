/*
 * Turns arbitrary text into a single file or folder name within Windows and Linux limits, and
 * measures or shortens such names. Text is first split into characters and the forbidden ones are
 * replaced; trimming, the device-name check and the cuts follow in that order. The trim is
 * repeated after each cut, because a cut can leave a new dot or blank at the end.
 */
#include "families/msi/safepath.h"

#include <vector>

#include "base/name_cut.h"
#include "base/utf8.h"

namespace tarnsight::msi {

namespace {

constexpr size_t kMaxUnits = 240;
constexpr size_t kMaxBytes = 255;  // the longest name a Linux file system takes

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
  // A name made only of dots and blanks, such as "..", ends up as "_", so the result is never
  // empty.
  if (s.empty()) s.push_back('_');
}

bool is_reserved_device_name(std::string_view name) {
  // Everything from the first dot on is ignored: "nul.txt" has the stem "nul" and counts as
  // reserved.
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
  // Counted in characters because a superscript digit takes two bytes: "COM¹" is five bytes but
  // four characters.
  if (cs.size() != 4) return false;
  bool prefix = upper.starts_with("COM") || upper.starts_with("LPT");
  char32_t d = cs[3].cp;
  return prefix && ((d >= U'0' && d <= U'9') || d == 0xB9 || d == 0xB2 || d == 0xB3);
}

}  // namespace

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
  // A name within 240 units can still have too many bytes: 100 characters of three bytes each are
  // 100 units but 300 bytes.
  if (s.size() > kMaxBytes) {
    s = truncate_bytes_keeping_extension(s, kMaxBytes);
    trim_trailing_dots_and_blanks(s);
  }
  return s;
}

bool fits_component(std::string_view name) {
  return name.size() <= kMaxBytes && utf16_units_of(name) <= kMaxUnits;
}

std::string cut_keeping_tail(std::string_view head, std::string_view tail) {
  const size_t tail_units = utf16_units_of(tail);
  // This return also keeps the subtractions below from wrapping around. A tail of 10 ASCII
  // characters leaves the head 230 units and 245 bytes.
  if (tail_units >= kMaxUnits || tail.size() >= kMaxBytes) return std::string(tail);
  std::string out = take_fitting(head, kMaxUnits - tail_units, kMaxBytes - tail.size());
  out.append(tail);
  return out;
}

}  // namespace tarnsight::msi
