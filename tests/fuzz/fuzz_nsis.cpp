// The NSIS family: probe, analysis and the header payload of a PE file.
#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "fuzz_support.h"
#include "model/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  auto image = parse_pe_headers(src);
  if (!image) return 0;
  // As the registry asks: the analysis opens the archive where the probe found it.
  auto found = nsis_probe_evidence(src, *image);
  if (!found) return 0;
  Report report;
  (void)nsis_analyse_found(src, *image, *found, report);
  (void)nsis_extract(src, *image, "nsis:header", 16u << 20);
  (void)nsis_extract(src, *image, "nsis:file:0", 16u << 20);
  return 0;
}
