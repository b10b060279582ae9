// Small helpers shared by the other-family readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/pe/pe.h"
#include "base/source.h"

namespace tarnsight {

// A growable byte buffer that never holds more than `bound` bytes.
struct BoundedBuffer {
  Bytes bytes;
  uint64_t bound = 0;
};

// Appends `data` whole, or refuses it whole when the buffer would pass its
// bound ("output exceeds the {bound} byte limit"). Capacity never passes the
// bound either.
IoResult<void> bounded_write(BoundedBuffer& buffer, std::span<const uint8_t> data);

// "{type}/{name}/{language}", e.g. "RCDATA/#101/1033": the resource's place
// as payload ids and reports name it.
std::string resource_path(const PeResource& resource);

}  // namespace tarnsight
