// Pieces of the NSIS report sections that stand on their own: folder keys of
// installed files, registry write grouping, program names of commands and the
// known plug-ins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "families/nsis/walk_findings.h"
#include "model/report.h"

namespace tarnsight::nsis {

// The folder an installed file is counted under: the install folder when the
// parent lies in it, a leading "$VARIABLE", a known root with one more piece,
// else the first three pieces.
std::string folder_key_of(std::string_view parent, std::string_view install_dir);

// "Write (string)", "Write (DWORD)" … for the type and subtype words.
std::string registry_write_action(int32_t type, int32_t subtype);

struct RegistryGrouping {
  std::string summary;
  std::string group_key;
  ChangeCategory category = ChangeCategory::Registry;
};
// Which group a reached write joins; `root_text` has SHCTX already resolved.
RegistryGrouping group_registry_write(std::string_view root_text, std::string_view key,
                                      std::string_view value_name);
Change registry_group_change(const RegistryGroup& group, bool all_users);

// The program of a command line: the leading quoted text, else the first word.
std::string program_name_of(std::string_view command);

struct PluginEffect {
  ChangeCategory category = ChangeCategory::Other;
  std::string_view effect;
  bool classify_argument = false;  // the first argument is a command line
};
std::optional<PluginEffect> plugin_effect(std::string_view plugin, std::string_view function);
// Plug-ins for dialogs, pages and helpers whose calls change nothing worth telling.
bool is_quiet_plugin(std::string_view plugin);

}  // namespace tarnsight::nsis
