// Inno Setup constants ({app}, {pf}, {group} …) shown as the folders they
// name on a typical Windows machine, for the install mode and architecture of
// the setup.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnsight::inno {

struct ConstantContext {
  std::string app_dir;     // DefaultDirName as stored
  std::string group_name;  // DefaultGroupName as stored
  bool all_users = true;
  bool in_64bit_mode = false;
  // The custom messages of the default language by ASCII lower-case name.
  std::unordered_map<std::string, std::string> messages;

  // Expansions of app_dir and group_name per depth, made once per context.
  mutable std::array<std::optional<std::string>, 6> app_memo{};
  mutable std::array<std::optional<std::string>, 6> group_memo{};
};

// No expansion grows past this many bytes; a longer one is cut and ends in "…".
inline constexpr size_t kExpansionLimit = 8192;

std::string expand_inno_constants(std::string_view text, const ConstantContext& context);

// Only the {cm:…} constants of a text expanded; everything else as written.
std::string expand_custom_messages(std::string_view text, const ConstantContext& context);

// Makes a message known to {cm:} expansion, replacing one of the same name
// (names compare ASCII case-insensitively); values are kept to the expansion
// limit.
void set_custom_message(ConstantContext& context, std::string_view name, std::string_view value);

// Whether the text holds "{code:", "{reg:", "{param:" or "{ini:" (ASCII case-insensitively).
bool has_runtime_constant(std::string_view text);

}  // namespace tarnsight::inno
