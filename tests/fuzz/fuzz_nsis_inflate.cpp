// The NSIS deflate decoder: reads and skips over any input, with a cap on output.
#include <cstring>

#include "codecs/nsis_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  size_t pos = 0;
  codecs::NsisInflater d([&](std::span<uint8_t> b) {
    const size_t k = std::min(b.size(), size - pos);
    if (k > 0) std::memcpy(b.data(), data + pos, k);
    pos += k;
    return IoResult<size_t>(k);
  });
  uint8_t buf[4096];
  uint64_t total = 0;
  while (total < (uint64_t{64} << 20)) {
    uint64_t n = 0;
    if ((total / 4096) % 3 == 1) {
      auto skipped = d.skip(10000);
      if (!skipped) break;
      n = *skipped;
    } else {
      auto got = d.read(buf);
      if (!got) break;
      n = *got;
    }
    if (n == 0) break;
    total += n;
  }
  return 0;
}
