#include "families/installshield/setup_ini.h"

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tarnsight {

std::optional<std::string> setup_ini_value(const std::optional<std::string>& text,
                                           std::string_view key) {
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  bool in_startup = false;
  for (std::string_view line : text_lines(rest)) {
    line = trim_text(line);
    if (line.starts_with('[')) {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      in_startup = ascii_iequals(name, "Startup");
      continue;
    }
    if (!in_startup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!ascii_iequals(trim_text(line.substr(0, eq)), key)) continue;
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('\t'));
    value = value.substr(0, value.find(" ;"));
    value = trim_text(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<uint16_t> utf16le_units(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
  return units;
}

std::string setup_ini_text(std::span<const uint8_t> bytes) {
  std::string out;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    const std::vector<uint16_t> units = utf16le_units(bytes.subspan(2));
    for (size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      append_utf8(out, c);
    }
    return out;
  }
  for (uint8_t b : bytes) append_utf8(out, b);
  return out;
}

}  // namespace tarnsight
