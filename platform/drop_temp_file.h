// Removing what a temporary path names.
#pragma once

#include <filesystem>

namespace tarnsight::platform {

// Removes the file or folder (with everything in it; a link is removed, never
// followed). Every failure, a missing path included, is ignored.
void drop_temp_file(const std::filesystem::path& path);

}  // namespace tarnsight::platform
