// Small text tests and names the report reads from paths, plug-in names,
// command-line switches and registry roots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnsight::nsis {

bool looks_like_switch(std::string_view text);
bool is_system_plugin(std::string_view name);
std::string file_name_of(std::string_view path);
std::string file_stem_of(std::string_view path);
std::string parent_dir_of(std::string_view path);
std::optional<std::string> file_kind_of_name(std::string_view name);
bool has_no_file_kind(std::string_view name);
// The root's name, SHCTX told as HKLM or HKCU.
std::string registry_root_text(int32_t root, bool all_users);

}  // namespace tarnsight::nsis
