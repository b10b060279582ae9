/*
 * Compares the first bytes of a source with fixed signatures and answers the first class that
 * fits; an empty, unreadable or unmatched source is Other.
 */
#include "engine/file_class.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace tarnsight {

FileClass classify_source(const ByteSource& source) {
  const uint64_t size = source.len();
  if (size == 0) return FileClass::Other;
  std::array<uint8_t, 8> head{};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, 8));
  auto got = source.read_at(0, std::span<uint8_t>(head.data(), want));
  if (!got) return FileClass::Other;
  const size_t n = *got;
  static constexpr std::array<uint8_t, 8> kCfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Each test first checks n, the count really read, because a short file fills only part of head.
  // A five-byte file can match the four-byte Zip signature but not this eight-byte one.
  if (n == 8 && head == kCfb) return FileClass::CompoundFile;
  if (n >= 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04) {
    return FileClass::Zip;
  }
  if (n >= 2 && head[0] == 0x4D && head[1] == 0x5A) return FileClass::Mz;
  static constexpr std::array<uint8_t, 6> kSevenZip = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (n >= 6 && std::equal(kSevenZip.begin(), kSevenZip.end(), head.begin()))
    return FileClass::SevenZip;
  return FileClass::Other;
}

}  // namespace tarnsight
