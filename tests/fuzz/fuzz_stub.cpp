// The setup stubs of the other families: identification and the family
// reports (self-extractors, Advanced Installer tables, payloads in resources
// with their zip, 7z and cabinet listings), and the .reg reader on its own.
#include "engine/dispatch.h"
#include "families/other/reg_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  Report registry;
  report_reg_file(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", registry);
  const MemorySource src = fuzz::source_of(data, size);
  auto image = parse_pe_headers(src);
  if (!image) return 0;
  Report report;
  (void)packages_analyze(src, *image, report);
  return 0;
}
