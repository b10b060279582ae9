// Keyword classifiers that give commands, registry writes and installed file
// paths one shared reading across installer families, and the display paths
// of the Start menu, Programs, Startup and Desktop folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// A change category with a short English text for the change's summary.
using CategoryText = std::pair<ChangeCategory, std::string>;

// Every rule that holds for the command line adds one pair, in rule order;
// empty when none does.
std::vector<CategoryText> classify_command(std::string_view command);

// The category of a registry write: root (short or long name, any case), key
// below it, and the value name (none for a default value or a key alone).
// Nothing when no rule applies.
std::optional<CategoryText> classify_registry_key(std::string_view root, std::string_view key,
                                                  std::optional<std::string_view> value_name);

// The category of an installed file by its display path ("/" or "\").
std::optional<CategoryText> classify_file_path(std::string_view path);

// "HKCR", "HKCU", "HKLM", "HKU", "HKCC" for the short or long root names in any
// case; "HK?" for anything else.
std::string_view registry_root_short_name(std::string_view root);

// The key below the classes root, given a short root name and a lower-cased
// key: the whole key under HKCR, the rest after "software\classes\" under any
// other root, nothing otherwise. A view into `lower_key`.
std::optional<std::string_view> hkcr_subkey(std::string_view short_root,
                                            std::string_view lower_key);

// True for the value name "URL Protocol" in any ASCII case.
bool is_url_protocol_value(std::string_view name);

// Display paths, machine-wide when all_users, else the current user's.
std::string start_menu_folder(bool all_users);
std::string start_menu_programs_folder(bool all_users);
std::string desktop_folder(bool all_users);
std::string startup_folder(bool all_users);

// Whether a change happens on a default install, read back from the wording of
// its condition text. Callers compare and combine the values by number.
enum class DefaultState : uint8_t { Off = 0, On = 1, AtInstallTime = 2 };

DefaultState default_state_kind(std::optional<std::string_view> text);

}  // namespace tarnsight
