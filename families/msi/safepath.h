// Names taken from a package, made usable as single components of paths
// written under a folder the user chose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnsight::msi {

// One harmless, non-empty path component: no separators, no characters
// Windows forbids, no reserved device name, no trailing dots or blanks, no
// direction-control characters, at most 240 UTF-16 units and 255 UTF-8 bytes.
std::string safe_path_component(std::string_view text);

// The name cut to at most `max_units` UTF-16 units (at least 16), keeping an
// extension of at most 16 units. Whole characters only.
std::string truncate_keeping_extension(std::string_view name, size_t max_units);

}  // namespace tarnsight::msi
