#include "formats/pe/pe_details.h"

namespace tarnsight {

PeDetails read_pe_details(const ByteSource& source, const PeImage& image) {
  PeDetails details;
  if (auto resources = list_resources(image, source)) details.resources = std::move(*resources);
  details.version = read_version_info(source, details.resources);
  details.manifest = read_manifest(source, details.resources);
  details.imports = read_imports(source, image);
  return details;
}

}  // namespace tarnsight
