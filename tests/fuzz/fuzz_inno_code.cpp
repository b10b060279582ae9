// The compiled [Code] scan and the report section built from it.
#include <cstdint>
#include <vector>

#include "families/inno/pascal.h"
#include "families/inno/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  using namespace tarnsight::inno;
  (void)scan_compiled_code(std::span<const uint8_t>(data, size));
  SetupData setup;
  setup.header = SetupHeader{};
  setup.header->compiled_code.assign(data, data + size);
  Report report;
  build_inno_report(setup, report);
  return 0;
}
