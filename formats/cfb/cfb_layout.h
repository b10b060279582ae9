// The fixed layout of a compound file (internal to formats/cfb): its
// signature, the special sector numbers and the fields of its 512-byte header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnsight::cfb_detail {

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr uint32_t kDifatSect = 0xFFFFFFFC;  // marks a DIFAT sector in the FAT
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;    // marks a FAT sector in the FAT
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr uint64_t kHeaderSize = 512;
// FAT sector numbers the header holds; the rest run along the DIFAT chain.
inline constexpr uint32_t kHeaderFatSectors = 109;

// Fields of the 512-byte header.
enum HeaderField : size_t {
  kHeaderMajorVersion = 26,
  kHeaderByteOrder = 28,
  kHeaderSectorShift = 30,
  kHeaderMiniSectorShift = 32,
  kHeaderFatSectorCount = 44,
  kHeaderDirectoryStart = 48,
  kHeaderMiniStreamCutoff = 56,
  kHeaderMiniFatStart = 60,
  kHeaderMiniFatCount = 64,
  kHeaderDifatStart = 68,
  kHeaderDifat = 76,  // the first kHeaderFatSectors FAT sector numbers
};

}  // namespace tarnsight::cfb_detail
