/*
 * Cuts file names to a budget of bytes or UTF-16 units. Both cuts set a short extension aside,
 * spend what is left of the budget on the rest through take_fitting, and append the extension
 * again. A name already within its limit comes back unchanged.
 */
#include "base/name_cut.h"

#include <cstdint>

#include "base/utf8.h"

namespace tarnsight {

namespace {

constexpr size_t kMaxExtensionUnits = 16;

size_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// The extension kept by a cut: from the last "." (not the first character) to
// the end, when it has at most 16 UTF-16 units.
std::string_view short_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // The dot is part of the extension and counts towards its length, so ".html" measures 5 units.
  std::string_view ext = name.substr(dot);
  return utf16_units_of(ext) <= kMaxExtensionUnits ? ext : std::string_view{};
}

}  // namespace

size_t utf16_units_of(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) n += utf16_units(utf8_next(text, i));
  return n;
}

std::string take_fitting(std::string_view text, size_t max_units, size_t max_bytes) {
  size_t units = 0;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t u = utf16_units(utf8_next(text, i));
    // By now i is past the character, so both tests judge where it ends; end moves only once it
    // fits.
    if (units + u > max_units || i > max_bytes) break;
    units += u;
    end = i;
  }
  return std::string(text.substr(0, end));
}

std::string truncate_bytes_keeping_extension(std::string_view name, size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::string_view ext = short_extension(name);
  // An extension that would fill the whole limit is cut like ordinary text: with max_bytes 4,
  // "ab.txt" becomes "ab.t".
  if (ext.size() >= max_bytes) ext = {};
  std::string_view rest = name.substr(0, name.size() - ext.size());
  std::string out = take_fitting(rest, SIZE_MAX, max_bytes - ext.size());
  out.append(ext);
  return out;
}

std::string truncate_keeping_extension(std::string_view name, size_t max_units) {
  if (utf16_units_of(name) <= max_units) return std::string(name);
  std::string_view ext = short_extension(name);
  std::string_view rest = name.substr(0, name.size() - ext.size());
  size_t ext_units = utf16_units_of(ext);
  // The comparison keeps the unsigned subtraction from wrapping.
  std::string out = take_fitting(rest, max_units > ext_units ? max_units - ext_units : 0, SIZE_MAX);
  out.append(ext);
  return out;
}

}  // namespace tarnsight
