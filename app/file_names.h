// File names made from inspected data or the page, and fresh folder names for
// extractions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnsight {

// The part after the last "\" or "/", with every character but letters and
// digits of any script, blank, "(", ")", "-", "." and "_" turned into "_", then
// dots and blanks removed from both ends; "payload.bin" when nothing is left.
std::string safe_file_name(std::string_view name);

// `folder`/`name` for n = 1, else `folder`/"{name} ({n})"; answered only when
// nothing at all (not even a link) is at that path. Creates nothing.
std::optional<std::filesystem::path> unique_folder_candidate(const std::filesystem::path& folder,
                                                             std::string_view name, unsigned n);

}  // namespace tarnsight
