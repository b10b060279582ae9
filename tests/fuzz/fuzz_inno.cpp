// The Inno Setup family: probe, analysis and the first file payload of a PE file.
#include "families/inno/family.h"
#include "formats/pe/pe.h"
#include "fuzz_support.h"
#include "model/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  auto image = parse_pe_headers(src);
  if (!image) return 0;
  if (!inno_probe(src, *image)) return 0;
  Report report;
  (void)inno_analyze(src, *image, report);
  (void)inno_extract(src, *image, "inno:file:0", 16u << 20);
  return 0;
}
