// Texts the report and the engine write from raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnsight {

// Lower-case hexadecimal, two digits per byte; no bytes give the empty text.
std::string hex_string(std::span<const uint8_t> bytes);

}  // namespace tarnsight
