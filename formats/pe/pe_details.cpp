#include "formats/pe/pe_details.h"

#include "formats/pe/block_cache.h"

namespace tarnsight {

PeDetails read_pe_details(const ByteSource& source, const PeImage& image) {
  // The resource tree and the import table are walked in small reads that
  // mostly fall in the same few blocks.
  const BlockCache cached(source);
  PeDetails details;
  if (auto resources = list_resources(image, cached)) details.resources = std::move(*resources);
  details.version = read_version_info(cached, details.resources);
  details.manifest = read_manifest(cached, details.resources);
  details.imports = read_imports(cached, image);
  return details;
}

}  // namespace tarnsight
