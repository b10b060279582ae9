// Folder trees: removing only what is empty.
#pragma once

#include <filesystem>

namespace tarnsight::platform {

// Removes the empty folders of the tree at `folder`, bottom up, the folder
// itself last when it ends up empty. Never enters or removes a symbolic link
// and never deletes a file; every failure is ignored.
void remove_dir_tree(const std::filesystem::path& folder);

}  // namespace tarnsight::platform
