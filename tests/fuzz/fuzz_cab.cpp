// The cabinet directory reader, the reach of a cut cabinet and the
// decompression of each folder's first member, capped.
#include "formats/cab/cab_data.h"
#include "formats/cab/cab_reach.h"
#include "formats/cab/cabx.h"
#include "fuzz_support.h"

namespace {
// Adds up the bytes it is handed and answers false once the sum reaches 16 MiB. The chunk that
// reaches the mark is still counted.
struct Counting : tarnsight::CabMemberSink {
  uint64_t seen = 0;
  bool take(std::span<const uint8_t> bytes) override {
    seen += bytes.size();
    return seen < (uint64_t{16} << 20);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  CabinetStream stream(std::make_unique<MemorySource>(Bytes(data, data + size)));
  auto dir = read_cab_directory(stream);
  if (!dir) return 0;
  const auto reach = cabinet_reach(stream, *dir);
  for (const CabFile& f : dir->files) (void)cab_file_readable(f, *dir, reach);
  // Takes a stream of its own over a second copy of the input, apart from the one that gave the
  // directory.
  auto opened = open_cabinet_data(
      CabinetStream(std::make_unique<MemorySource>(Bytes(data, data + size))), *dir);
  if (!opened) return 0;
  const size_t folders = std::min<size_t>(dir->folders.size(), 8);
  // A fresh sink per folder restarts the count, so one large folder does not use up the next one's
  // allowance.
  for (size_t f = 0; f < folders; ++f) {
    Counting sink;
    (void)open_cabinet_member(*opened, static_cast<uint16_t>(f), sink);
  }
  return 0;
}
