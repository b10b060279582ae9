// The structure map of the scanned file: regions of the PE layout, the
// compound-file header, and the located payloads and markers of a report.
#pragma once

#include <cstdint>
#include <vector>

#include "model/pe.h"
#include "model/report.h"

namespace tarnsight {

// The region tree of the PE layout (headers, sections, overlay, signature).
std::vector<Region> pe_regions(const PeImage& image, uint64_t file_size);

// "cfb.header": the first min(file size, 512) bytes.
Region cfb_header_region(uint64_t file_size);

// Inserts a region for every payload with a known offset and size and for
// every located evidence of the report's kind into the report's tree.
void content_regions(Report& report);

}  // namespace tarnsight
