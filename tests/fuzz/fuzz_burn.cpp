// The WiX Burn family: probe, analysis and the first payloads of a PE file,
// one by one and in one pass.
#include "families/burn/family.h"
#include "formats/pe/pe.h"
#include "fuzz_support.h"
#include "model/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  auto image = parse_pe_headers(src);
  if (!image) return 0;
  if (!burn_probe(src, *image)) return 0;
  Report report;
  if (!burn_analyze(src, *image, report)) return 0;
  std::vector<std::string> ids;
  for (const auto& payload : report.payloads) {
    if (ids.size() == 4) break;
    (void)burn_extract(src, *image, payload.id, 16u << 20);
    ids.push_back(payload.id);
  }
  fuzz::DroppingBatch batch;
  burn_extract_many(src, *image, ids, 16u << 20, batch);
  return 0;
}
