// PE headers, resources, version information, manifest and imports.
#include "formats/pe/pe.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  auto image = parse_pe_headers(src);
  // Imports need only the headers, so they are read before the resource list, whose failure ends
  // the run. Version information and manifest both depend on that list.
  if (!image) return 0;
  (void)read_imports(src, *image);
  auto resources = list_resources(*image, src);
  if (!resources) return 0;
  (void)read_version_info(src, *resources);
  (void)read_manifest(src, *resources);
  return 0;
}
