// The structure map of the scanned file: regions of the PE layout, the
// compound-file header, and the located payloads and markers of a report.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/pe/pe.h"
#include "model/report.h"

namespace tarnsight {

// The region tree of the PE layout (headers, sections, overlay, signature).
std::vector<Region> pe_regions(const PeImage& image, uint64_t file_size);

// "cfb.header": the first min(file size, 512) bytes.
Region cfb_header_region(uint64_t file_size);

// The structure map shows at most this many payload regions: inserting one
// costs a walk of its level of the tree, so a file listing a hundred thousand
// located payloads would otherwise take minutes.
inline constexpr size_t kPayloadRegionLimit = 10000;

// Inserts a region for every payload with a known offset and size (the first
// kPayloadRegionLimit of them) and for every located evidence of the report's
// kind into the report's tree.
void content_regions(Report& report);

}  // namespace tarnsight
