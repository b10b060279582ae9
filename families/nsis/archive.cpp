#include "families/nsis/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnsight::nsis {

namespace {

constexpr uint64_t kScanWindow = 67108864;
// Pieces of 64 KiB: a 1 MiB buffer costs each scan 256 fresh pages, which
// weigh more than the 15 more reads per MiB that the smaller pieces take.
constexpr size_t kScanRead = 1 << 16;
// The first read covers the candidates at the scan start, where makensis
// writes the FirstHeader (right behind the image); wider pieces follow only
// when none of them holds it.
constexpr size_t kFirstLook = 4096 + 28;
constexpr uint32_t kHeaderLimit = 67108864;
constexpr uint64_t kUninstallerItemLimit = 67108864;
constexpr size_t kChunk = 1 << 20;
constexpr uint8_t kSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                    's',  'o',  'f',  't',  'I', 'n', 's', 't'};

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

IoResult<size_t> read_fully_at(const ByteSource& source, uint64_t offset, std::span<uint8_t> buf) {
  size_t filled = 0;
  while (filled < buf.size()) {
    auto n = source.read_at(offset + filled, buf.subspan(filled));
    if (!n) {
      if (n.error().kind == IoError::Kind::Interrupted) continue;
      return unexpected(std::move(n).error());
    }
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

// Exactly `count` decoded bytes, the buffer growing with what is decoded rather
// than with what a size word claims. Any failure, or an early end, is reported
// as `context` alone.
IoResult<Bytes> read_exactly_or(ByteStream& stream, uint64_t count, std::string_view context) {
  LimitedStream item(stream, count);
  auto got = read_capped(item, count);
  if (!got || got->size() < count) {
    return unexpected(IoError::unexpected_eof(std::string(context)));
  }
  return got;
}

IoResult<uint32_t> read_word(ByteStream& stream, std::string_view context) {
  uint8_t b[4];
  if (!read_exact(stream, b)) return unexpected(IoError::unexpected_eof(std::string(context)));
  return le_u32_at(b, 0);
}

IoError item_too_big(uint64_t n, uint64_t limit) {
  return IoError::invalid_data(fmt::format("item is {} bytes (limit {})", n, limit));
}

IoResult<DecodedStream> open_solid_stream(const NsisArchive& a, const ByteSource& source,
                                          std::optional<uint64_t> output_size) {
  const uint64_t length = a.archive_end > a.data_start ? a.archive_end - a.data_start : 0;
  return open_item_decoder(a.compression.method, a.compression.lzma_flag, source, a.data_start,
                           length, output_size);
}

// The next solid item from the stream's current position: size word, then data.
IoResult<Bytes> read_solid_item_here(ByteStream& stream, uint64_t limit) {
  auto w = read_word(stream, "solid stream ended before the item");
  if (!w) return unexpected(std::move(w).error());
  const uint64_t n = *w & 0x7FFFFFFF;
  if (n > limit) return unexpected(item_too_big(n, limit));
  return read_exactly_or(stream, n, "solid stream ended inside the item");
}

IoError sink_refused() { return IoError::invalid_data(std::string(kSinkRefused)); }

// The same, handed to the sink one buffer at a time.
IoResult<uint64_t> copy_solid_item_here(ByteStream& stream, uint64_t limit, ByteSink& sink) {
  auto w = read_word(stream, "solid stream ended before the item");
  if (!w) return unexpected(std::move(w).error());
  const uint64_t n = *w & 0x7FFFFFFF;
  if (n > limit) return unexpected(item_too_big(n, limit));
  if (!sink.expect(n)) return unexpected(sink_refused());
  LimitedStream item(stream, n);
  Bytes buffer(static_cast<size_t>(std::min<uint64_t>(n, kChunk)));
  uint64_t done = 0;
  while (done < n) {
    auto got = item.read(buffer);
    if (!got || *got == 0) {
      return unexpected(IoError::unexpected_eof("solid stream ended inside the item"));
    }
    if (!sink.write(std::span<const uint8_t>(buffer).first(*got))) {
      return unexpected(sink_refused());
    }
    done += *got;
  }
  return n;
}

IoResult<uint64_t> copy_non_solid_item(const NsisArchive& a, const ByteSource& source,
                                       uint64_t position, uint64_t limit, ByteSink& sink) {
  auto item = open_item(a.compression.method, a.compression.lzma_flag, source, position, {});
  if (!item) return unexpected(std::move(item).error());
  if (item->raw_size) {
    if (*item->raw_size > limit) return unexpected(item_too_big(*item->raw_size, limit));
    if (!sink.expect(*item->raw_size)) return unexpected(sink_refused());
  }
  Bytes buffer(static_cast<size_t>(std::min<uint64_t>(item->raw_size.value_or(kChunk), kChunk)));
  if (buffer.empty()) buffer.resize(1);  // room to see that a stored item has ended
  uint64_t done = 0;
  for (;;) {
    auto n = item->stream.read(buffer);
    if (!n) {
      if (n.error().kind == IoError::Kind::Interrupted) continue;
      return unexpected(error_with_context(n.error(), "decompression failed"));
    }
    if (*n == 0) break;
    // The byte past the limit is never handed on: it only shows the item is too big.
    if (*n > limit - done) return unexpected(item_too_big(saturating_add(limit, 1), limit));
    if (!sink.write(std::span<const uint8_t>(buffer).first(*n))) return unexpected(sink_refused());
    done += *n;
  }
  return done;
}

// The FirstHeader whose 28 bytes start `bytes`, when they hold a valid one.
std::optional<FirstHeader> first_header_in(std::span<const uint8_t> bytes, uint64_t offset) {
  if (bytes.size() < 28 || std::memcmp(bytes.data() + 4, kSignature, 16) != 0) return std::nullopt;
  FirstHeader f;
  f.offset = offset;
  f.flags = le_u32_at(bytes, 0);
  f.header_length = le_u32_at(bytes, 20);
  f.archive_length = le_u32_at(bytes, 24);
  if (f.flags <= 15 && f.header_length >= 4 && f.archive_length >= 28) return f;
  return std::nullopt;
}

bool is_64bit_image(const PeImage& pe) { return pe.machine == 0x8664 || pe.machine == 0xAA64; }

}  // namespace

IoResult<std::optional<FirstHeader>> find_first_header(const ByteSource& source, uint64_t start) {
  const uint64_t L = source.len();
  const uint64_t window_end = std::min(L, saturating_add(start, kScanWindow));
  Bytes buf(kFirstLook, 0);
  uint64_t a = start & ~uint64_t(511);
  while (a < window_end && a + 28 <= L) {
    const uint64_t want = std::min<uint64_t>(buf.size(), window_end + 28 - a);
    auto got = read_fully_at(source, a, std::span<uint8_t>(buf).first(static_cast<size_t>(want)));
    if (!got) return unexpected(std::move(got).error());
    const size_t n = *got;
    if (n < 28) return std::optional<FirstHeader>{};
    size_t off = 0;
    for (; off + 28 <= n; off += 512) {
      if (a + off >= window_end) break;
      if (auto f = first_header_in(std::span<const uint8_t>(buf).subspan(off, 28), a + off)) {
        return std::optional(*f);
      }
    }
    a += std::max<uint64_t>(off, 512);
    if (buf.size() < kScanRead) buf.assign(kScanRead, 0);
  }
  return std::optional<FirstHeader>{};
}

Expected<NsisArchive, std::string> open_nsis_archive(const ByteSource& source, const PeImage& pe) {
  const uint64_t start = pe.overlay.present ? pe.overlay.start : pe.image_end;
  return open_nsis_archive_at(source, start, is_64bit_image(pe));
}

Expected<NsisArchive, std::string> open_nsis_archive_found(const ByteSource& source,
                                                           const PeImage& pe,
                                                           uint64_t first_header) {
  uint8_t bytes[28];
  auto got = read_fully_at(source, first_header, bytes);
  std::optional<FirstHeader> first;
  if (got) first = first_header_in(std::span<const uint8_t>(bytes, *got), first_header);
  // Not there (the file changed since the probe): looked for as ever.
  if (!first) return open_nsis_archive(source, pe);
  return open_nsis_archive_from(source, *first, is_64bit_image(pe));
}

Expected<NsisArchive, std::string> open_nsis_archive_at(const ByteSource& source,
                                                        uint64_t scan_start, bool is_64bit) {
  auto found = find_first_header(source, scan_start);
  if (!found) return unexpected(fmt::format("reading the file failed: {}", found.error().text()));
  if (!*found) return unexpected(std::string("no NSIS FirstHeader found"));
  return open_nsis_archive_from(source, **found, is_64bit);
}

Expected<NsisArchive, std::string> open_nsis_archive_from(const ByteSource& source,
                                                          const FirstHeader& first, bool is_64bit) {
  auto archive = open_data_block(source, first);
  if (!archive) return unexpected(fmt::format("NSIS data block: {}", archive.error().text()));
  archive->is_64bit = is_64bit;
  auto block = read_header_block(*archive, source);
  if (!block) {
    return unexpected(fmt::format("NSIS header ({} {}): {}",
                                  archive->compression.solid ? "solid" : "non-solid",
                                  method_name(archive->compression.method), block.error().text()));
  }
  auto header = read_header_blocks(std::move(*block), is_64bit);
  if (!header) return unexpected(fmt::format("NSIS header: {}", header.error()));
  archive->header = std::move(*header);
  return std::move(*archive);
}

IoResult<NsisArchive> open_data_block(const ByteSource& source, const FirstHeader& first) {
  NsisArchive a;
  a.first = first;
  a.data_start = first.offset + 28;
  auto head = source.read_vec_upto(a.data_start, 12);
  if (!head) return unexpected(std::move(head).error());
  if (head->size() < 12) return unexpected(IoError::unexpected_eof("NSIS data block is truncated"));
  a.compression = detect_compression(*head, first.header_length);
  a.archive_end = std::min(source.len(), first.offset + first.archive_length);
  if (!a.compression.solid) {
    a.header_block_size = le_u32_at(*head, 0) & 0x7FFFFFFF;
    a.header_block_end = first.offset + 32 + a.header_block_size;
    if (a.header_block_end > a.archive_end) {
      return unexpected(IoError::invalid_data("NSIS header block runs past the archive"));
    }
  }
  return a;
}

IoResult<Bytes> read_header_block(const NsisArchive& a, const ByteSource& source) {
  const uint32_t hl = a.first.header_length;
  if (hl > kHeaderLimit) {
    return unexpected(IoError::invalid_data(
        fmt::format("NSIS header claims {} bytes (limit {})", hl, kHeaderLimit)));
  }
  if (a.compression.solid) {
    auto stream = open_solid_stream(a, source, uint64_t(hl) + 4);
    if (!stream) return unexpected(std::move(stream).error());
    auto w = read_word(*stream, "solid stream ended before the header");
    if (!w) return unexpected(std::move(w).error());
    if (*w != hl) {
      return unexpected(IoError::invalid_data(
          fmt::format("solid header length {} disagrees with FirstHeader ({})", *w, hl)));
    }
    return read_exactly_or(*stream, hl, "solid stream ended inside the header");
  }
  auto item = open_item(a.compression.method, a.compression.lzma_flag, source, a.data_start, hl);
  if (!item) return unexpected(std::move(item).error());
  return read_exactly_or(item->stream, hl, "header block decompressed short");
}

IoResult<ItemStream> open_item(CompressionMethod method, std::optional<uint8_t> lzma_flag,
                               const ByteSource& source, uint64_t position,
                               std::optional<uint64_t> output_size) {
  auto head = source.read_vec_upto(position, 4);
  if (!head) return unexpected(std::move(head).error());
  if (head->size() < 4)
    return unexpected(IoError::unexpected_eof("item header past the end of the file"));
  const uint32_t w = le_u32_at(*head, 0);
  const uint64_t n = w & 0x7FFFFFFF;
  if (position + 4 + n > source.len()) {
    return unexpected(IoError::unexpected_eof("item runs past the end of the file"));
  }
  if ((w & 0x80000000u) && method != CompressionMethod::Stored) {
    auto s = open_item_decoder(method, lzma_flag, source, position + 4, n, output_size);
    if (!s) return unexpected(std::move(s).error());
    return ItemStream{std::move(*s), std::nullopt};
  }
  return ItemStream{DecodedStream::stored(WindowReader(source, position + 4, n)), n};
}

IoResult<Bytes> read_data_item(const NsisArchive& a, const ByteSource& source, uint64_t data_offset,
                               uint64_t limit) {
  BytesSink sink;
  auto got = copy_data_item(a, source, data_offset, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

IoResult<uint64_t> copy_data_item(const NsisArchive& a, const ByteSource& source,
                                  uint64_t data_offset, uint64_t limit, ByteSink& sink) {
  if (!a.compression.solid) {
    return copy_non_solid_item(a, source, saturating_add(a.header_block_end, data_offset), limit,
                               sink);
  }
  auto stream = open_solid_stream(a, source, std::nullopt);
  if (!stream) return unexpected(std::move(stream).error());
  auto skipped = skip(*stream, saturating_add(data_offset, uint64_t(a.first.header_length) + 4));
  if (!skipped)
    return unexpected(error_with_context(skipped.error(), "solid stream ended before the item"));
  return copy_solid_item_here(*stream, limit, sink);
}

Expected<UninstallerData, std::string> find_uninstaller_data(const ByteSource& source,
                                                             const NsisArchive& a, int32_t p1,
                                                             int32_t p2) {
  if (p1 < 0 || p2 < 0) return unexpected(std::string("negative uninstaller data offset"));
  const uint64_t icon_offset = static_cast<uint64_t>(p1);
  auto item_error = [](uint64_t at, const IoError& e) {
    return fmt::format("uninstaller data item @{}: {}", at, e.text());
  };

  // Solid archives give both items from one pass over the stream.
  std::optional<DecodedStream> solid;
  Bytes icon;
  if (a.compression.solid) {
    auto stream = open_solid_stream(a, source, std::nullopt);
    if (!stream) return unexpected(item_error(icon_offset, stream.error()));
    auto skipped = skip(*stream, icon_offset + uint64_t(a.first.header_length) + 4);
    if (!skipped) {
      return unexpected(item_error(
          icon_offset, error_with_context(skipped.error(), "solid stream ended before the item")));
    }
    auto got = read_solid_item_here(*stream, kUninstallerItemLimit);
    if (!got) return unexpected(item_error(icon_offset, got.error()));
    icon = std::move(*got);
    solid.emplace(std::move(*stream));
  } else {
    auto got = read_data_item(a, source, icon_offset, kUninstallerItemLimit);
    if (!got) return unexpected(item_error(icon_offset, got.error()));
    icon = std::move(*got);
  }

  if (icon.size() >= 2 && icon[0] == 'M' && icon[1] == 'Z') {
    MemorySource exe(std::move(icon));
    auto pe = parse_pe_headers(exe);
    if (!pe) return unexpected(fmt::format("pre-built uninstaller EXE: {}", pe.error().text()));
    auto archive = open_nsis_archive(exe, *pe);
    if (!archive) return unexpected(fmt::format("pre-built uninstaller EXE: {}", archive.error()));
    PrebuiltUninstaller p;
    p.icon_offset = icon_offset;
    p.exe_length = exe.len();
    p.archive = std::move(*archive);
    p.exe = exe.bytes();
    return UninstallerData{std::move(p)};
  }

  // The uninstaller item follows the icon item: behind its stored bytes in a
  // non-solid archive, behind its decoded bytes in the solid stream.
  uint64_t stored = icon.size();
  if (!a.compression.solid) {
    auto word = source.read_vec_upto(saturating_add(a.header_block_end, icon_offset), 4);
    if (!word || word->size() < 4) {
      return unexpected(item_error(
          icon_offset,
          word ? IoError::unexpected_eof("item header past the end of the file") : word.error()));
    }
    stored = le_u32_at(*word, 0) & 0x7FFFFFFF;
  }
  const uint64_t f = icon_offset + 4 + stored;
  Bytes item;
  if (solid) {
    auto got = read_solid_item_here(*solid, kUninstallerItemLimit);
    if (!got) return unexpected(item_error(f, got.error()));
    item = std::move(*got);
  } else {
    auto got = read_data_item(a, source, f, kUninstallerItemLimit);
    if (!got) return unexpected(item_error(f, got.error()));
    item = std::move(*got);
  }

  MemorySource mem(std::move(item));
  auto found = find_first_header(mem, 0);
  if (!found) return unexpected(found.error().text());
  if (!*found) return unexpected(fmt::format("no uninstaller FirstHeader in data item @{}", f));
  if (((*found)->flags & 1) == 0) {
    return unexpected(std::string("the item after the icon data is not an uninstaller archive"));
  }
  auto inner = open_data_block(mem, **found);
  if (!inner) return unexpected(inner.error().text());
  inner->is_64bit = a.is_64bit;
  auto block = read_header_block(*inner, mem);
  if (!block) return unexpected(block.error().text());
  auto header = read_header_blocks(std::move(*block), a.is_64bit);
  if (!header) return unexpected(std::move(header).error());
  UninstallerArchive u;
  u.icon_offset = icon_offset;
  u.item_offset = f;
  u.header = std::move(*header);
  u.item = mem.bytes();
  return UninstallerData{std::move(u)};
}

std::optional<uint32_t> header_u32_at(const NsisHeader& h, uint64_t position) {
  if (position > std::numeric_limits<uint64_t>::max() - 4) return std::nullopt;
  if (position + 4 > h.first_block_offset || position + 4 > h.bytes.size()) return std::nullopt;
  return le_u32_at(h.bytes, position);
}

std::optional<uint32_t> next_block_start(const std::array<BlockDescriptor, 8>& blocks,
                                         uint32_t position) {
  std::optional<uint32_t> best;
  for (const BlockDescriptor& b : blocks) {
    if (b.offset > position && (!best || b.offset < *best)) best = b.offset;
  }
  return best;
}

}  // namespace tarnsight::nsis
