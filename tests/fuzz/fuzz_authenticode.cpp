// The signature check on the input as a file (PE, MSI and packaged-app forms).
#include "formats/authenticode/authenticode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  for (const char* name : {"input.exe", "input.msix"}) {
    fuzz::TempInput input(data, size, name);
    if (input.ok()) (void)authenticode_check(input.path());
  }
  return 0;
}
