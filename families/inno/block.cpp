/*
 * Reads one block at a given offset: the header's CRC is checked first, then its fields give the
 * stored size and the compression for the data version. The stored bytes are then read whole and
 * stripped of their chunk CRCs, and the joined payload is decompressed if need be. Each step
 * relies on the one before, so a size is used only once its CRC has matched. Failures come back as
 * texts, with the decoders' own words reduced to a short form. One limit, kSetupBlockLimit, bounds
 * both the stored bytes and the decompressed output.
 */
#include "families/inno/block.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "codecs/byte_stream.h"
#include "codecs/deflate.h"
#include "codecs/lzma.h"
#include "families/inno/reader.h"
#include "formats/pe/pe.h"

namespace tarnsight::inno {

namespace {

// Data bytes in a full chunk, without the 4-byte CRC in front of them; the last chunk of a block
// may hold fewer.
constexpr uint32_t kChunkPayload = 4096;

// The decoder's own words after the codec's prefix, e.g. "damaged LZMA data (corrupt data)".
std::string_view words_of(const std::string& text) {
  // For the example above the bracket opens at 18 of 32 characters, so 12 characters from 19 are
  // kept: "corrupt data". Text without a closing bracket at its end is returned whole. An empty
  // text finds no bracket, so back() is not reached for it.
  size_t open = text.find('(');
  if (open == std::string::npos || text.back() != ')') return text;
  return std::string_view(text).substr(open + 1, text.size() - open - 2);
}

Expected<Bytes, std::string> inflate_block(std::span<const uint8_t> payload) {
  SpanStream input(payload);
  InflateStream inflater(input, DeflateWrap::Zlib);
  auto out = read_capped(inflater, kSetupBlockLimit);
  if (out) return std::move(*out);
  const IoError& e = out.error();
  // The limit is recognised by its message text, so this must be compared with the same limit that
  // was given to read_capped.
  if (e.message == limit_exceeded_text(kSetupBlockLimit)) {
    return unexpected(std::string("decompressed block exceeds limit"));
  }
  if (e.kind == IoError::Kind::UnexpectedEof) {
    return unexpected(std::string("zlib: unexpected end of zlib stream"));
  }
  return unexpected(fmt::format("zlib: {}", words_of(e.text())));
}

Expected<Bytes, std::string> decode_lzma1(std::span<const uint8_t> stream, uint8_t props,
                                          uint32_t dict_size) {
  // An LZMA range coder's first byte must be zero. Checking it here gives this case its own
  // message; an empty stream goes on to the decoder.
  if (!stream.empty() && stream[0] != 0) {
    return unexpected(std::string("LZMA: range decoder first byte is not zero"));
  }
  LzmaProperties p;
  // The byte packs (pb * 5 + lp) * 9 + lc. For example 93 gives lc 3, lp 0 and pb 2.
  p.lc = props % 9;
  p.lp = (props / 9) % 5;
  p.pb = props / 45;
  p.dictionary = dict_size;
  SpanStream input(stream);
  auto decoder = LzmaStream::lzma1(input, p, std::nullopt);
  if (!decoder) return unexpected(fmt::format("LZMA: {}", words_of(decoder.error().text())));
  Bytes out;
  Bytes piece(64 * 1024);
  while (true) {
    auto got = decoder->read(piece);
    if (!got) {
      const IoError& e = got.error();
      // Input used up without an end marker ends the stream once output came.
      if (e.kind == IoError::Kind::UnexpectedEof) {
        if (!out.empty()) break;
        return unexpected(std::string("LZMA: end reached but not decoder finished"));
      }
      std::string_view words = words_of(e.text());
      if (words == "corrupt data") return unexpected(std::string("LZMA: corrupt LZMA data"));
      if (words == "out of memory" || words == "memory limit reached") {
        return unexpected(std::string("LZMA: dictionary allocation too large"));
      }
      return unexpected(fmt::format("LZMA: {}", words));
    }
    if (*got == 0) break;
    // Checked before the piece is appended, so `out` never grows past the limit, however far a
    // small input expands.
    if (out.size() + *got > kSetupBlockLimit) {
      return unexpected(fmt::format("decompressed data exceeds {} bytes", kSetupBlockLimit));
    }
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return out;
}

}  // namespace

std::string_view block_compression_name(BlockCompression c) {
  switch (c) {
    case BlockCompression::Stored:
      return "Stored";
    case BlockCompression::Zlib:
      return "Zlib";
    case BlockCompression::Lzma1:
      return "Lzma1";
  }
  return "Stored";
}

Expected<SetupBlock, std::string> read_setup_block(const ByteSource& source, uint64_t offset,
                                                   uint32_t version) {
  // Before 4.0.9: CRC, compressed size, uncompressed size. From 4.0.9: CRC,
  // stored size and a compressed flag; the stored size is 64-bit from 6.7.0.
  const bool modern = version >= pack_version(4, 0, 9);
  const bool wide = version >= pack_version(6, 7, 0);
  // Sizes with the CRC included: 4 + 8 + 1 = 13, 4 + 4 + 1 = 9 and 4 + 4 + 4 = 12.
  const uint64_t header_size = wide ? 13 : modern ? 9 : 12;
  auto header = source.read_vec_at(offset, header_size + 4, 17);
  if (!header) return unexpected(fmt::format("block header: {}", header.error().text()));
  const Bytes& h = *header;
  // The CRC covers the header bytes after the CRC field itself, so four bytes are skipped and left
  // out of the count.
  uint32_t crc =
      static_cast<uint32_t>(::crc32(0L, h.data() + 4, static_cast<uInt>(header_size - 4)));
  if (crc != le_u32_at(h, 0)) {
    return unexpected(fmt::format("block header CRC32 mismatch at 0x{:X}", offset));
  }
  uint64_t stored = 0;
  BlockCompression compression = BlockCompression::Stored;
  if (modern) {
    stored = wide ? le_u64_at(h, 4) : le_u32_at(h, 4);
    // The flag is the header's last byte, at 12 or 8 depending on the width of the size field.
    if (h[header_size - 1] != 0) {
      compression =
          version >= pack_version(4, 1, 6) ? BlockCompression::Lzma1 : BlockCompression::Zlib;
    }
  } else {
    uint32_t compressed = le_u32_at(h, 4);
    uint64_t payload = compressed;
    // All ones in the compressed size marks an uncompressed block, whose length is then in the
    // second size field.
    if (compressed == 0xFFFFFFFFu) {
      payload = le_u32_at(h, 8);
    } else {
      compression = BlockCompression::Zlib;
    }
    // The old sizes leave out the chunk CRCs, so four bytes are added for every started chunk:
    // 5000 bytes make two chunks and 5008 stored bytes.
    stored = payload + 4 * ((payload + kChunkPayload - 1) / kChunkPayload);
  }
  // Refused before anything of that size is read or reserved, since the header can declare up to a
  // 64-bit size.
  if (stored > kSetupBlockLimit) {
    return unexpected(fmt::format("block of {} bytes (limit {})", stored, kSetupBlockLimit));
  }
  const uint64_t data_offset = offset + header_size;
  auto raw = source.read_vec_at(data_offset, stored, kSetupBlockLimit);
  if (!raw) {
    return unexpected(fmt::format("block data at 0x{:X}: {}", data_offset, raw.error().text()));
  }
  Bytes payload;
  payload.reserve(static_cast<size_t>(stored));
  uint64_t p = 0;
  for (uint64_t i = 0; p < stored; ++i) {
    uint64_t left = stored - p;
    // A chunk needs its CRC and at least one data byte. With 5008 stored bytes the chunks carry
    // 4096 and then 904 bytes, and `p` ends exactly on 5008.
    if (left < 5) return unexpected(fmt::format("block chunk {} truncated", i));
    uint64_t n = std::min<uint64_t>(left - 4, kChunkPayload);
    const uint8_t* chunk = raw->data() + p + 4;
    uint32_t sum = static_cast<uint32_t>(::crc32(0L, chunk, static_cast<uInt>(n)));
    if (sum != le_u32_at(*raw, static_cast<size_t>(p))) {
      return unexpected(
          fmt::format("block chunk {} CRC32 mismatch (file offset 0x{:X})", i, data_offset + p));
    }
    payload.insert(payload.end(), chunk, chunk + n);
    p += n + 4;
  }
  *raw = Bytes();
  SetupBlock block;
  block.offset = offset;
  // Counted as the block lies in the file, with header and chunk CRCs, so `end_offset` is the
  // first byte after it whatever the decompressed size.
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
  // The highest valid byte is (4 * 5 + 4) * 9 + 8 = 224, which also keeps pb at 4 or below.
  if (props > 224) return unexpected(std::string("LZMA properties byte out of range"));
  uint32_t lc = props % 9;
  uint32_t lp = (props / 9) % 5;
  if (lc + lp > 4) {
    return unexpected(
        fmt::format("LZMA: lc {} and lp {} add up to more than 4 (not supported)", lc, lp));
  }
  uint64_t dict = le_u32_at(payload, 1);
  // Output past the limit is refused anyway, so a larger dictionary would never be needed.
  // Rounding up to 16 turns 4097 into 4112 and can't pass the limit, which is itself a multiple of
  // 16.
  dict = std::clamp<uint64_t>(dict, 4096, kSetupBlockLimit);
  dict = (dict + 15) / 16 * 16;
  return decode_lzma1(payload.subspan(5), props, static_cast<uint32_t>(dict));
}

}  // namespace tarnsight::inno
