// What a compound file holds, told by its root storage's class id: a Windows
// Installer package ("msi"), patch ("msp") or transform ("mst"), or any
// other compound file ("cfb").
#pragma once

#include <cstdint>
#include <string_view>

#include "base/source.h"

namespace tarnsight {

// Reads at most 640 bytes of the data at `offset` (of `size` bytes) and never
// fails: every read error or inconsistency gives "cfb".
std::string_view cfb_payload_kind(const ByteSource& source, uint64_t offset, uint64_t size);

}  // namespace tarnsight
