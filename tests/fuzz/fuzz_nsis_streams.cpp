// The NSIS stream decoders (stored, deflate, LZMA with and without a flag byte)
// chosen the way the archive reader chooses them, with a cap on output.
#include "codecs/nsis_lzma.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  using namespace tarnsight::nsis;
  if (size < 12) return 0;
  const MemorySource src = fuzz::source_of(data, size);
  const CompressionInfo info = detect_compression(std::span<const uint8_t>(data, 12), 64);
  for (auto method : {info.method, CompressionMethod::Lzma, CompressionMethod::Deflate}) {
    const std::optional<uint8_t> flag = method == info.method ? info.lzma_flag : std::nullopt;
    auto stream = open_item_decoder(method, flag, src, 0, size, uint64_t{16} << 20);
    if (!stream) continue;
    Bytes buf(65536);
    uint64_t total = 0;
    while (total < (uint64_t{16} << 20)) {
      auto n = stream->read(buf);
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  return 0;
}
