// The Inno Setup family: probe, analysis, the first file payload of a PE file
// alone and the first payloads of its report in one pass.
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
  std::vector<std::string> ids;
  for (const auto& payload : report.payloads) {
    if (ids.size() == 8) break;
    ids.push_back(payload.id);
  }
  fuzz::DroppingBatch batch;
  inno_extract_many(src, *image, ids, 16u << 20, batch);
  return 0;
}
