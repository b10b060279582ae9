// One setup-0 block: a CRC'd header, 4 KiB chunks each behind its own CRC-32,
// and a payload that is stored, zlib or LZMA1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight::inno {

enum class BlockCompression { Stored, Zlib, Lzma1 };

// "Stored", "Zlib" or "Lzma1".
std::string_view block_compression_name(BlockCompression c);

struct SetupBlock {
  Bytes data;  // at most 64 MiB
  uint64_t offset = 0;
  uint64_t block_size = 0;  // header plus stored bytes
  BlockCompression compression = BlockCompression::Stored;
  uint64_t end_offset = 0;
};

inline constexpr uint64_t kSetupBlockLimit = 67108864;

Expected<SetupBlock, std::string> read_setup_block(const ByteSource& source, uint64_t offset,
                                                   uint32_t version);

// A 5-byte LZMA1 properties header and the raw stream behind it.
Expected<Bytes, std::string> decode_lzma_block(std::span<const uint8_t> payload);

}  // namespace tarnsight::inno
