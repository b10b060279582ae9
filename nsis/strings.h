// NSIS strings: decoding string-table entries with their variable, shell-folder
// and language-string codes, and rendering them in script or display form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nsis/header.h"

namespace tarnsight::nsis {

struct StringPart {
  enum class Kind { Text, Var, Shell, Lang };
  Kind kind = Kind::Text;
  std::string text;      // Text: never empty
  uint16_t value = 0;    // Var: variable index; Lang: language-string id
  uint8_t first = 0;     // Shell: the two code bytes
  uint8_t second = 0;
  bool operator==(const StringPart&) const = default;
};

// Display context: known folders become Windows paths.
struct RenderContext {
  std::optional<std::string> install_dir;
  std::optional<std::string> output_dir;
  bool all_users = false;
  bool is_64bit = false;
};

std::vector<StringPart> decode_nsis_string(const NsisHeader& header, int32_t offset);
void append_code_unit(std::string& text, uint16_t unit, bool utf16);
std::string render_string_parts(const NsisHeader& header, const std::vector<StringPart>& parts,
                                const RenderContext* context, uint64_t depth = 0);
// Script form: variables and folders keep their NSIS names.
std::string render_nsis_string(const NsisHeader& header, int32_t offset);
std::optional<std::vector<StringPart>> language_string(const NsisHeader& header, uint16_t id);
std::string variable_name(uint16_t index);
std::string_view registry_root_name(uint32_t root);
std::optional<std::string_view> shell_folder_name(uint8_t code);

}  // namespace tarnsight::nsis
