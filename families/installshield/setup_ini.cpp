/*
 * Reads single [Startup] values out of Setup.ini: setup_ini_text turns the file's bytes into text,
 * and setup_ini_value scans that text from the top for the one key asked for.
 */
#include "families/installshield/setup_ini.h"

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "formats/pe/pe.h"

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
      // Set anew at each section line, so a second [Startup] further down is searched too, and
      // "[Startup" without its closing bracket still counts.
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
    // An empty first match ends the search: "Key= ; note" is cut to nothing, and a later Key line
    // isn't tried.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string setup_ini_text(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return utf16le_to_string(bytes.subspan(2));
  }
  return latin1_to_string(bytes);
}

}  // namespace tarnsight
