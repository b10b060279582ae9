// The MSI family through analyse_msi, on the input written to a private
// temporary file.
#include "families/msi/analyse.h"
#include "fuzz_support.h"
#include "model/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  fuzz::TempInput input(data, size, "input.msi");
  if (!input.ok()) return 0;
  Report report;
  (void)analyse_msi(input.path(), report, {}, {});
  return 0;
}
