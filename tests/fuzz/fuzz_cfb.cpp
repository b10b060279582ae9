// The Compound File Binary reader: the directory and every stream, capped;
// and the measure of a file cut short.
#include "formats/cfb/cfb.h"
#include "formats/cfb/cfb_extent.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  (void)compound_file_extent(src);
  auto file = open_compound_file_borrowed(src);
  if (!file) return 0;
  const size_t count = std::min<size_t>(file->entries().size(), 256);
  for (uint32_t i = 0; i < count; ++i) {
    auto stream = file->open_stream(i);
    if (!stream) continue;
    (void)stream->read_vec_upto(0, 1 << 20);
  }
  return 0;
}
