// The packaged-app family on a ZIP package.
#include "families/msix/packaged.h"
#include "fuzz_support.h"
#include "model/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  Report report;
  analyse_zip_package(src, size, report);
  return 0;
}
