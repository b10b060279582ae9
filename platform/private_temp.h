// The per-user private temporary folder that stands for the system's
// temporary folder: mode 0700, owned by this user, never a shared fixed name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/expected.h"

namespace tarnsight::platform {

// Tarnsight-{uid} in the system temporary folder (TMPDIR, else /tmp): work
// copies of payloads run to gigabytes, so they go to a disk-backed folder,
// never to the session's runtime folder (a small RAM disk). Creates nothing.
std::filesystem::path private_temp_folder_path();

// $XDG_RUNTIME_DIR/Tarnsight, where earlier versions kept their work copies,
// when that variable names an absolute folder.
std::optional<std::filesystem::path> former_private_temp_folder_path();

// private_temp_folder_path(), created with mode 0700 when missing, or checked
// when it exists: "{path}: not a private folder of this user" for anything
// but a real directory (not a link) of this user without group or other
// permissions.
Expected<std::filesystem::path, std::string> private_temp_folder();

// Creates one folder (its parent must exist) with mode 0700, or accepts an
// existing one that passes the same check as above.
Expected<void, std::string> make_private_folder(const std::filesystem::path& path);

// Whether `path` lies inside `folder` (or is the folder), compared component
// by component after making both lexically normal.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tarnsight::platform
