// Directory table ids, standard folder properties and Formatted values turned
// into the display paths of a default install on 64-bit Windows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnsight::msi {

struct DirectoryRow {
  std::string target;                 // long target name of DefaultDir
  std::optional<std::string> parent;  // Directory_Parent, none when empty
};

using ResolvedDirectories = std::map<std::string, std::string>;

struct DirectoryResolver {
  std::map<std::string, DirectoryRow> directories;
  std::map<std::string, std::string> properties;
  // The memo and the overrides change while the resolver is otherwise shared
  // read-only; one resolver belongs to one thread.
  mutable ResolvedDirectories resolved;
  std::map<std::string, std::string> directory_overrides;
  bool per_machine = false;
  bool per_user_switchable = false;
  bool is_64bit = false;
  // In a merge module: "." and the module id's GUID part with "_" for "-".
  // A Directory id that is a standard folder with this suffix resolves as that
  // folder, as merging into a package makes it.
  std::string module_suffix;
};

// The lookups Formatted-text expansion needs, borrowed from the analysis context.
struct FormatScope {
  const DirectoryResolver& dirs;
  const std::map<std::string, std::string>& properties;
  const std::map<std::string, std::string>& files;
  const std::map<std::string, std::string>& component_dirs;
};

std::string resolve_directory(const DirectoryResolver& resolver, std::string_view id,
                              unsigned depth = 0);
std::optional<std::string> standard_folder_path(const DirectoryResolver& resolver,
                                                std::string_view name);
std::string root_directory_path(std::string_view id, std::string_view target);
bool is_directory_name(const DirectoryResolver& resolver, std::string_view name);
std::string expand_formatted(const FormatScope& scope, std::string_view text);
std::string msi_long_name(std::string_view value);

// Steps through installed paths (File key → path) from `it` to `end` and gives
// the next folder that lies under the drive root rather than a standard root,
// setting `it` past the path it came from; none at the end.
std::optional<std::string> find_drive_letter_path(
    std::map<std::string, std::string>::const_iterator& it,
    std::map<std::string, std::string>::const_iterator end);

}  // namespace tarnsight::msi
