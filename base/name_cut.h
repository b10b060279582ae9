// File names cut to a length by whole characters, keeping a short extension,
// and the measures those cuts are made with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnsight {

// The length of a UTF-8 text in UTF-16 units.
size_t utf16_units_of(std::string_view text);

// The longest start of `text`, by whole characters, of at most `max_units`
// UTF-16 units and at most `max_bytes` bytes.
std::string take_fitting(std::string_view text, size_t max_units, size_t max_bytes);

// The name cut to at most `max_units` UTF-16 units (at least 16), keeping an
// extension of at most 16 units. Whole characters only.
std::string truncate_keeping_extension(std::string_view name, size_t max_units);

// The name cut to at most `max_bytes` bytes of UTF-8 (whole characters),
// keeping an extension of at most 16 UTF-16 units when it leaves room.
std::string truncate_bytes_keeping_extension(std::string_view name, size_t max_bytes);

}  // namespace tarnsight
