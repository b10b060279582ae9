// Names taken from a package, made usable as single components of paths
// written under a folder the user chose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/name_cut.h"  // the cuts a component is made with

namespace tarnsight::msi {

// One harmless, non-empty path component: no separators, no characters
// Windows forbids, no reserved device name, no trailing dots or blanks, no
// direction-control characters, at most 240 UTF-16 units and 255 UTF-8 bytes.
std::string safe_path_component(std::string_view text);

// Whether a name is within the limits of one component: 240 UTF-16 units and
// 255 UTF-8 bytes.
bool fits_component(std::string_view name);

// `head` cut by whole characters so that `head` followed by `tail` fits one
// component; `tail` is kept whole (alone when it does not fit by itself).
std::string cut_keeping_tail(std::string_view head, std::string_view tail);

}  // namespace tarnsight::msi
