#include "families/inno/block.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "families/inno/reader.h"
#include "formats/pe/pe.h"

namespace tarnsight::inno {

namespace {

constexpr uint32_t kChunkPayload = 4096;

Expected<Bytes, std::string> inflate_block(std::span<const uint8_t> payload);
Expected<Bytes, std::string> decode_lzma1(std::span<const uint8_t> stream, uint32_t props,
                                          uint32_t dict_size);

}  // namespace

std::string_view block_compression_name(BlockCompression c) {
  switch (c) {
    case BlockCompression::Stored: return "Stored";
    case BlockCompression::Zlib: return "Zlib";
    case BlockCompression::Lzma1: return "Lzma1";
  }
  return "Stored";
}

Expected<SetupBlock, std::string> read_setup_block(const ByteSource& source, uint64_t offset,
                                                   uint32_t version) {
  const bool modern = version >= pack_version(4, 0, 9);
  const uint64_t header_size = modern ? 9 : 12;
  auto header = source.read_vec_at(offset, modern ? 13 : 16, 16);
  if (!header) return unexpected(fmt::format("block header: {}", header.error().text()));
  const Bytes& h = *header;
  uint32_t crc = static_cast<uint32_t>(::crc32(0L, h.data() + 4, modern ? 5 : 8));
  if (crc != le_u32_at(h, 0)) {
    return unexpected(fmt::format("block header CRC32 mismatch at 0x{:X}", offset));
  }
  uint64_t stored = 0;
  BlockCompression compression = BlockCompression::Stored;
  if (modern) {
    stored = le_u32_at(h, 4);
    if (h[8] != 0) {
      compression = version >= pack_version(4, 1, 6) ? BlockCompression::Lzma1
                                                      : BlockCompression::Zlib;
    }
  } else {
    uint32_t compressed = le_u32_at(h, 4);
    uint64_t payload = compressed;
    if (compressed == 0xFFFFFFFFu) {
      payload = le_u32_at(h, 8);
    } else {
      compression = BlockCompression::Zlib;
    }
    stored = payload + 4 * ((payload + kChunkPayload - 1) / kChunkPayload);
  }
  if (stored > kSetupBlockLimit) {
    return unexpected(fmt::format("block of {} bytes (limit {})", stored, kSetupBlockLimit));
  }
  const uint64_t data_offset = offset + header_size;
  auto raw = source.read_vec_at(data_offset, stored, kSetupBlockLimit);
  if (!raw) {
    return unexpected(
        fmt::format("block data at 0x{:X}: {}", data_offset, raw.error().text()));
  }
  Bytes payload;
  payload.reserve(static_cast<size_t>(stored));
  uint64_t p = 0;
  for (uint64_t i = 0; p < stored; ++i) {
    uint64_t left = stored - p;
    if (left < 5) return unexpected(fmt::format("block chunk {} truncated", i));
    uint64_t n = std::min<uint64_t>(left - 4, kChunkPayload);
    const uint8_t* chunk = raw->data() + p + 4;
    uint32_t sum = static_cast<uint32_t>(::crc32(0L, chunk, static_cast<uInt>(n)));
    if (sum != le_u32_at(*raw, static_cast<size_t>(p))) {
      return unexpected(fmt::format("block chunk {} CRC32 mismatch (file offset 0x{:X})", i,
                                    data_offset + p));
    }
    payload.insert(payload.end(), chunk, chunk + n);
    p += n + 4;
  }
  *raw = Bytes();
  SetupBlock block;
  block.offset = offset;
  block.block_size = header_size + stored;
  block.end_offset = offset + block.block_size;
  block.compression = compression;
  switch (compression) {
    case BlockCompression::Stored:
      block.data = std::move(payload);
      break;
    case BlockCompression::Zlib: {
      auto data = inflate_block(payload);
      if (!data) return unexpected(std::move(data).error());
      block.data = std::move(*data);
      break;
    }
    case BlockCompression::Lzma1: {
      auto data = decode_lzma_block(payload);
      if (!data) return unexpected(std::move(data).error());
      block.data = std::move(*data);
      break;
    }
  }
  return block;
}

Expected<Bytes, std::string> decode_lzma_block(std::span<const uint8_t> payload) {
  if (payload.size() <= 4) return unexpected(std::string("LZMA stream shorter than its header"));
  uint8_t props = payload[0];
  if (props > 224) return unexpected(std::string("LZMA properties byte out of range"));
  uint32_t lc = props % 9;
  uint32_t lp = (props / 9) % 5;
  if (lc + lp > 4) {
    return unexpected(
        fmt::format("LZMA: lc {} and lp {} add up to more than 4 (not supported)", lc, lp));
  }
  uint64_t dict = le_u32_at(payload, 1);
  dict = std::clamp<uint64_t>(dict, 4096, kSetupBlockLimit);
  dict = (dict + 15) / 16 * 16;
  return decode_lzma1(payload.subspan(5), props, static_cast<uint32_t>(dict));
}

}  // namespace tarnsight::inno

// TEMPORARY until the shared codecs land.
#include <lzma.h>
namespace tarnsight::inno {
namespace {
Expected<Bytes, std::string> inflate_block(std::span<const uint8_t> payload) {
  z_stream z{};
  inflateInit(&z);
  Bytes out;
  uint8_t buf[65536];
  z.next_in = const_cast<uint8_t*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  int ret = Z_OK;
  while (ret == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    ret = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (out.size() > kSetupBlockLimit) {
      inflateEnd(&z);
      return unexpected(std::string("decompressed block exceeds limit"));
    }
    if (ret == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  std::string msg = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (ret == Z_STREAM_END) return out;
  if (!msg.empty()) return unexpected("zlib: " + msg);
  if (ret == Z_BUF_ERROR || ret == Z_OK) return unexpected(std::string("zlib: unexpected end of zlib stream"));
  return unexpected(fmt::format("zlib: zlib error {}", ret));
}
Expected<Bytes, std::string> decode_lzma1(std::span<const uint8_t> stream, uint32_t props,
                                          uint32_t dict_size) {
  if (!stream.empty() && stream[0] != 0) return unexpected(std::string("LZMA: range decoder first byte is not zero"));
  lzma_options_lzma opt{};
  opt.dict_size = dict_size;
  opt.lc = props % 9;
  opt.lp = (props / 9) % 5;
  opt.pb = props / 45;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return unexpected(std::string("LZMA: dictionary allocation too large"));
  Bytes out;
  uint8_t buf[65536];
  s.next_in = stream.data();
  s.avail_in = stream.size();
  lzma_ret ret = LZMA_OK;
  while (true) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    ret = lzma_code(&s, LZMA_FINISH);
    size_t n = sizeof buf - s.avail_out;
    if (out.size() + n > kSetupBlockLimit) {
      lzma_end(&s);
      return unexpected(fmt::format("decompressed data exceeds {} bytes", kSetupBlockLimit));
    }
    out.insert(out.end(), buf, buf + n);
    if (ret != LZMA_OK) break;
  }
  lzma_end(&s);
  if (ret == LZMA_STREAM_END) return out;
  if (ret == LZMA_BUF_ERROR && !out.empty()) return out;
  if (ret == LZMA_BUF_ERROR) return unexpected(std::string("LZMA: end reached but not decoder finished"));
  if (ret == LZMA_MEM_ERROR) return unexpected(std::string("LZMA: dictionary allocation too large"));
  if (ret == LZMA_DATA_ERROR) return unexpected(std::string("LZMA: corrupt LZMA data"));
  return unexpected(fmt::format("LZMA: liblzma error {}", static_cast<int>(ret)));
}
}  // namespace
}  // namespace tarnsight::inno
