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

// The name cut to at most `max_bytes` bytes of UTF-8 (whole characters),
// keeping an extension of at most 16 UTF-16 units when it leaves room.
std::string truncate_bytes_keeping_extension(std::string_view name, size_t max_bytes);

// Whether a name is within the limits of one component: 240 UTF-16 units and
// 255 UTF-8 bytes.
bool fits_component(std::string_view name);

// `head` cut by whole characters so that `head` followed by `tail` fits one
// component; `tail` is kept whole (alone when it does not fit by itself).
std::string cut_keeping_tail(std::string_view head, std::string_view tail);

// The length of a UTF-8 text in UTF-16 units.
size_t utf16_units_of(std::string_view text);

}  // namespace tarnsight::msi
