// The ZIP central-directory reader and entry decompression, capped.
#include "formats/zip/zip.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  auto listing = list_zip_entries(src);
  if (!listing) return 0;
  // With 16 entries at most and a limit of 1 MiB passed for each, one input asks for no more than
  // 16 MiB of output.
  const size_t count = std::min<size_t>(listing->size(), 16);
  for (size_t i = 0; i < count; ++i) (void)read_zip_entry(src, (*listing)[i].name, 1 << 20);
  return 0;
}
