/*
 * Locates the FirstHeader in an installer, opens the data block behind it, decodes the header
 * block and then reads data items or the uninstaller's data. Opening runs in a fixed order:
 * FirstHeader, compression and bounds, header block, header fields. In a non-solid archive an item
 * is opened directly at its size word, counted from the end of the header block. In a solid
 * archive the header and the items share one decoded stream, so an item is reached by decoding
 * what lies in front of it. SolidPass keeps that stream open between reads and can step back a
 * little. Failures come back as values with a text.
 */
#include "families/nsis/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/byte_cursor.h"

namespace tarnsight::nsis {

namespace {

// Limits where a candidate may start, counted from the scan start; the last one may still reach up
// to 27 bytes past the window.
constexpr uint64_t kScanWindow = 67108864;
// Pieces of 64 KiB: a 1 MiB buffer costs each scan 256 fresh pages, which
// weigh more than the 15 more reads per MiB that the smaller pieces take.
constexpr size_t kScanRead = 1 << 16;
// The first read covers the candidates at the scan start, where makensis
// writes the FirstHeader (right behind the image); wider pieces follow only
// when none of them holds it.
constexpr size_t kFirstLook = 4096 + 28;
// Checked against the FirstHeader's claim before anything is decoded, so a wild length costs no
// memory or time.
constexpr uint32_t kHeaderLimit = 67108864;
constexpr uint64_t kUninstallerItemLimit = 67108864;
// Upper size of the copy buffer, so copying an item needs the same memory however large the item
// is.
constexpr size_t kChunk = 1 << 20;
// A block whose size word is known gets its buffer at once, up to this much;
// a larger one grows with what is decoded.
constexpr uint64_t kReserveAtOnce = 16777216;
// Stands behind the four flag bytes, at bytes 4 to 19 of a FirstHeader.
constexpr uint8_t kSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                    's',  'o',  'f',  't',  'I', 'n', 's', 't'};

// The sum is tested by subtraction, which cannot wrap itself. A sum that would wrap becomes the
// largest value, so a huge offset cannot turn into a small one that points at other data.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// One read_at may give less than asked, so it is repeated until the buffer is full or a read gives
// 0. A count below the buffer size therefore means the source ended. Interrupted reads are
// repeated; another error drops what was already read.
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
  Bytes got;
  // One byte more than the block: the capped read looks one byte past its end.
  got.reserve(static_cast<size_t>(std::min(count, kReserveAtOnce) + 1));
  if (!append_capped(item, got, count) || got.size() < count) {
    return unexpected(IoError::unexpected_eof(std::string(context)));
  }
  return got;
}

// Four little-endian bytes. Whatever the cause of a failed read, the caller sees an early end
// described by `context`.
IoResult<uint32_t> read_word(ByteStream& stream, std::string_view context) {
  uint8_t b[4];
  if (!read_exact(stream, b)) return unexpected(IoError::unexpected_eof(std::string(context)));
  return le32(b);
}

IoError item_too_big(uint64_t n, uint64_t limit) {
  return IoError::invalid_data(fmt::format("item is {} bytes (limit {})", n, limit));
}

IoResult<DecodedStream> open_solid_stream(const NsisArchive& a, const ByteSource& source,
                                          std::optional<uint64_t> output_size) {
  // An archive end at or before the data start gives length 0 instead of an unsigned wrap to a
  // huge one.
  const uint64_t length = a.archive_end > a.data_start ? a.archive_end - a.data_start : 0;
  return open_item_decoder(a.compression.method, a.compression.lzma_flag, source, a.data_start,
                           length, output_size);
}

// The length word and the header block at the start of a solid stream.
IoResult<Bytes> read_solid_header(ByteStream& stream, uint32_t hl) {
  // The stream repeats the header length the FirstHeader gave. Comparing the two before decoding
  // the block stops a wrongly decoded stream after four bytes.
  auto w = read_word(stream, "solid stream ended before the header");
  if (!w) return unexpected(std::move(w).error());
  if (*w != hl) {
    return unexpected(IoError::invalid_data(
        fmt::format("solid header length {} disagrees with FirstHeader ({})", *w, hl)));
  }
  return read_exactly_or(stream, hl, "solid stream ended inside the header");
}

IoError header_too_long(uint32_t hl) {
  return IoError::invalid_data(
      fmt::format("NSIS header claims {} bytes (limit {})", hl, kHeaderLimit));
}

// The header block of a solid archive from a stream without an output limit,
// kept for the items behind it; none when such a stream does not open.
std::optional<IoResult<Bytes>> read_header_keeping_stream(const NsisArchive& a,
                                                          const ByteSource& source,
                                                          std::optional<SolidPass>& rest) {
  // The two kinds of failure differ: an empty optional sends the caller on to read_header_block,
  // while an error inside the result is final and is reported.
  const uint32_t hl = a.first.header_length;
  if (!a.compression.solid) return std::nullopt;
  if (hl > kHeaderLimit) return IoResult<Bytes>(unexpected(header_too_long(hl)));
  auto stream = open_solid_stream(a, source, std::nullopt);
  if (!stream) return std::nullopt;
  // Position 0 is the length word. Item positions are counted from there: with a header_length of
  // 1000 the items begin at decoded position 1004.
  SolidPass pass(std::move(*stream), 0);
  auto block = read_solid_header(pass, hl);
  // The pass is handed over only after a complete header, so a stream that failed inside it is not
  // used for items.
  if (block) rest.emplace(std::move(pass));
  return block;
}

// The next solid item from the stream's current position: size word, then data.
IoResult<Bytes> read_solid_item_here(ByteStream& stream, uint64_t limit) {
  // In a solid stream the top bit of the size word is dropped and selects nothing, as the whole
  // stream is already decoded. The limit is tested before the buffer is reserved.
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
  // The sink learns the full size before the first byte and can stop the copy here.
  if (!sink.expect(n)) return unexpected(sink_refused());
  LimitedStream item(stream, n);
  // An item of size 0 gives an empty buffer; the loop below then does not run and the answer is 0.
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
  // Only a raw item tells its size in advance. For a compressed one the size word counts packed
  // bytes, so the sink gets no expected size and the limit is enforced while decoding.
  if (item->raw_size) {
    if (*item->raw_size > limit) return unexpected(item_too_big(*item->raw_size, limit));
    if (!sink.expect(*item->raw_size)) return unexpected(sink_refused());
  }
  Bytes buffer(static_cast<size_t>(std::min<uint64_t>(item->raw_size.value_or(kChunk), kChunk)));
  if (buffer.empty()) buffer.resize(1);  // room to see that a stored item has ended
  // Stays at or below the limit, so `limit - done` cannot wrap. With limit 100 and 60 bytes done,
  // a read of 50 exceeds the remaining 40: the copy fails and none of those 50 bytes reach the
  // sink, though the first 60 already have.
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
  // The layout is flags at 0, signature at 4, header length at 20 and archive length at 24, 28
  // bytes in all.
  ByteCursor c(bytes);
  FirstHeader f;
  f.offset = offset;
  f.flags = c.u32();
  const std::span<const uint8_t> signature = c.bytes(16);
  f.header_length = c.u32();
  f.archive_length = c.u32();
  // The cursor is asked once, after all reads, and before memcmp, so a short input ends here
  // without its signature being compared.
  if (!c.ok() || std::memcmp(signature.data(), kSignature, 16) != 0) return std::nullopt;
  // The signature alone could also occur in other data, so the fields must be plausible too: no
  // flag above the low four bits, and an archive length, which counts from the FirstHeader's own
  // offset, that covers at least its 28 bytes.
  if (f.flags <= 15 && f.header_length >= 4 && f.archive_length >= 28) return f;
  return std::nullopt;
}

// The PE machine values of x64 and ARM64; every other machine is read with the 32-bit header
// layout.
bool is_64bit_image(const PeImage& pe) { return pe.machine == 0x8664 || pe.machine == 0xAA64; }

}  // namespace

IoResult<std::optional<FirstHeader>> find_first_header(const ByteSource& source, uint64_t start) {
  const uint64_t L = source.len();
  const uint64_t window_end = std::min(L, saturating_add(start, kScanWindow));
  Bytes buf(kFirstLook, 0);
  // Candidates lie on multiples of 512 of the file, not of the start: a start of 1000 begins the
  // scan at 512.
  uint64_t a = start & ~uint64_t(511);
  while (a < window_end && a + 28 <= L) {
    // The 28 extra bytes let the last candidate below the window's end be read whole.
    const uint64_t want = std::min<uint64_t>(buf.size(), window_end + 28 - a);
    auto got = read_fully_at(source, a, std::span<uint8_t>(buf).first(static_cast<size_t>(want)));
    if (!got) return unexpected(std::move(got).error());
    const size_t n = *got;
    // Too little is left for a FirstHeader, which counts as not found rather than as an error.
    if (n < 28) return std::optional<FirstHeader>{};
    size_t off = 0;
    for (; off + 28 <= n; off += 512) {
      if (a + off >= window_end) break;
      if (auto f = first_header_in(std::span<const uint8_t>(buf).subspan(off, 28), a + off)) {
        return std::optional(*f);
      }
    }
    // `off` is the first candidate not yet tried, so pieces neither skip nor repeat one. The first
    // look of 4124 bytes tries 0 to 4096, nine candidates, and goes on at 4608. A full piece of
    // 65536 bytes tries 128 and moves on by 65536. The minimum of 512 guarantees progress.
    a += std::max<uint64_t>(off, 512);
    if (buf.size() < kScanRead) buf.assign(kScanRead, 0);
  }
  return std::optional<FirstHeader>{};
}

namespace {

// The archive whose FirstHeader is `first`, with its solid stream kept in
// `rest` when asked for.
Expected<NsisArchive, std::string> open_archive_from(
    const ByteSource& source, const FirstHeader& first, bool is_64bit,
    std::optional<SolidPass>* rest, const std::function<void(const NsisArchive&)>& on_data_block) {
  // Bounds and compression come first because the header block cannot be decoded without them.
  auto archive = open_data_block(source, first);
  if (!archive) return unexpected(fmt::format("NSIS data block: {}", archive.error().text()));
  archive->is_64bit = is_64bit;
  // Runs before the header is decoded: the callback can use positions, compression and `is_64bit`,
  // but `header` is still empty.
  if (on_data_block) on_data_block(*archive);
  // Stays empty when no stream is to be kept, when the archive is not solid, or when the unlimited
  // stream does not open; in these cases read_header_block does the work.
  std::optional<IoResult<Bytes>> kept;
  if (rest) kept = read_header_keeping_stream(*archive, source, *rest);
  auto block = kept ? std::move(*kept) : read_header_block(*archive, source);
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

// The archive of the FirstHeader at `at` when its 28 bytes still hold one
// (the file may have changed since a probe found it), else of the first one
// found from `scan_start`.
Expected<NsisArchive, std::string> open_archive(
    const ByteSource& source, std::optional<uint64_t> at, uint64_t scan_start, bool is_64bit,
    std::optional<SolidPass>* rest, const std::function<void(const NsisArchive&)>& on_data_block) {
  if (at) {
    uint8_t bytes[28];
    auto got = read_fully_at(source, *at, bytes);
    if (got) {
      // The span is cut to what was read, so a file that now ends early fails the check and falls
      // through to the scan, as a read error does.
      if (auto first = first_header_in(std::span<const uint8_t>(bytes, *got), *at)) {
        return open_archive_from(source, *first, is_64bit, rest, on_data_block);
      }
    }
  }
  auto found = find_first_header(source, scan_start);
  if (!found) return unexpected(fmt::format("reading the file failed: {}", found.error().text()));
  if (!*found) return unexpected(std::string("no NSIS FirstHeader found"));
  return open_archive_from(source, **found, is_64bit, rest, on_data_block);
}

// Data appended to the image begins at the overlay; without one the scan begins where the image
// ends.
uint64_t scan_start_of(const PeImage& pe) {
  return pe.overlay.present ? pe.overlay.start : pe.image_end;
}

}  // namespace

Expected<NsisArchive, std::string> open_nsis_archive(const ByteSource& source, const PeImage& pe) {
  return open_nsis_archive_at(source, scan_start_of(pe), is_64bit_image(pe));
}

// Passing no place for the stream makes the header decode with a known output size, and later
// solid items each open a stream of their own.
Expected<NsisArchive, std::string> open_nsis_archive_at(const ByteSource& source,
                                                        uint64_t scan_start, bool is_64bit) {
  return open_archive(source, std::nullopt, scan_start, is_64bit, nullptr, {});
}

Expected<OpenedArchive, std::string> open_nsis_archive_reading_on(
    const ByteSource& source, const PeImage& pe,
    const std::function<void(const NsisArchive&)>& on_data_block,
    std::optional<uint64_t> first_header) {
  // Stays empty for a non-solid archive; copy_data_item takes that as the sign to open the item by
  // itself.
  std::optional<SolidPass> rest;
  auto archive = open_archive(source, first_header, scan_start_of(pe), is_64bit_image(pe), &rest,
                              on_data_block);
  if (!archive) return unexpected(std::move(archive).error());
  return OpenedArchive{std::move(*archive), std::move(rest)};
}

IoResult<size_t> SolidPass::read(std::span<uint8_t> out) {
  // After a rewind the bytes come from the kept tail first, even when the stream behind it has
  // failed. With 100 bytes held and 30 to replay, reading starts at tail index 70. The answer can
  // be shorter than asked, as one call does not join tail and stream.
  if (replay_ > 0 && !out.empty()) {
    const size_t n = std::min(out.size(), replay_);
    std::memcpy(out.data(), tail_.data() + (held_ - replay_), n);
    replay_ -= n;
    position_ += n;
    return n;
  }
  // A failure is remembered and given again, so a broken decoder is not read further. An
  // interruption is not remembered and may be retried.
  if (failure_) return unexpected(*failure_);
  auto got = stream_.read(out);
  if (!got) {
    if (got.error().kind != IoError::Kind::Interrupted) failure_ = got.error();
    return got;
  }
  // Keep the last kTail bytes handed out.
  const size_t n = *got;
  if (n >= kTail) {
    std::memcpy(tail_.data(), out.data() + (n - kTail), kTail);
    held_ = kTail;
  } else {
    // Keeps as many older bytes as still fit in front of the new ones. If kTail were 100, with 90
    // held and 30 new, 70 old bytes stay and the oldest 20 go. The regions overlap, hence memmove.
    const size_t keep = std::min(held_, kTail - n);
    std::memmove(tail_.data(), tail_.data() + (held_ - keep), keep);
    std::memcpy(tail_.data() + keep, out.data(), n);
    held_ = keep + n;
  }
  position_ += n;
  return got;
}

// May pass over fewer bytes than asked: the first call after a rewind stops at the end of the
// replayed bytes. Skipping fresh bytes empties the tail, so a later step back from there is
// refused.
IoResult<uint64_t> SolidPass::skip(uint64_t count) {
  if (replay_ > 0 && count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, replay_));
    replay_ -= n;
    position_ += n;
    return uint64_t{n};
  }
  if (failure_) return unexpected(*failure_);
  auto got = stream_.skip(count);
  if (!got) {
    if (got.error().kind != IoError::Kind::Interrupted) failure_ = got.error();
    return got;
  }
  if (*got > 0) held_ = 0;  // bytes passed over are not kept
  position_ += *got;
  return got;
}

// Answers true for a position ahead as well, without moving; the caller must then skip forward
// itself. On false nothing has changed.
bool SolidPass::rewind_to(uint64_t position) {
  if (position >= position_) return true;
  const uint64_t back = position_ - position;
  // Only held bytes in front of the current position can be given back. At position 1000 with 300
  // held and none to replay, going to 800 sets 200 to replay, while going to 600 is refused.
  if (back > held_ - replay_) return false;
  replay_ += static_cast<size_t>(back);
  position_ = position;
  return true;
}

IoResult<NsisArchive> open_data_block(const ByteSource& source, const FirstHeader& first) {
  NsisArchive a;
  a.first = first;
  a.data_start = first.offset + 28;
  auto head = source.read_vec_upto(a.data_start, 12);
  if (!head) return unexpected(std::move(head).error());
  // The first word (a non-solid header block's size), then what tells the
  // compression apart.
  ByteCursor c(*head);
  const uint32_t first_word = c.u32();
  c.skip(8);
  if (!c.ok()) return unexpected(IoError::unexpected_eof("NSIS data block is truncated"));
  a.compression = detect_compression(*head, first.header_length);
  // A file cut short ends the archive at its real end instead of the claimed one.
  a.archive_end = std::min(source.len(), first.offset + first.archive_length);
  if (!a.compression.solid) {
    a.header_block_size = first_word & 0x7FFFFFFF;
    // The 32 bytes are the FirstHeader and the size word: at offset 51200 with a block of 900
    // bytes the end is 52132. The data offsets of non-solid items count from here. A solid archive
    // has no such position in the file, so both fields stay 0.
    a.header_block_end = first.offset + 32 + a.header_block_size;
    if (a.header_block_end > a.archive_end) {
      return unexpected(IoError::invalid_data("NSIS header block runs past the archive"));
    }
  }
  return a;
}

IoResult<Bytes> read_header_block(const NsisArchive& a, const ByteSource& source) {
  const uint32_t hl = a.first.header_length;
  if (hl > kHeaderLimit) return unexpected(header_too_long(hl));
  if (a.compression.solid) {
    // Four bytes more than the header, for the length word in front of it; widening first keeps
    // the sum from wrapping.
    auto stream = open_solid_stream(a, source, uint64_t(hl) + 4);
    if (!stream) return unexpected(std::move(stream).error());
    return read_solid_header(*stream, hl);
  }
  auto item = open_item(a.compression.method, a.compression.lzma_flag, source, a.data_start, hl);
  if (!item) return unexpected(std::move(item).error());
  return read_exactly_or(item->stream, hl, "header block decompressed short");
}

// Serves the header block and the data items alike, as both start with a size word whose low 31
// bits count the bytes that follow in the file.
IoResult<ItemStream> open_item(CompressionMethod method, std::optional<uint8_t> lzma_flag,
                               const ByteSource& source, uint64_t position,
                               std::optional<uint64_t> output_size) {
  auto head = source.read_vec_upto(position, 4);
  if (!head) return unexpected(std::move(head).error());
  ByteCursor c(*head);
  const uint32_t w = c.u32();
  if (!c.ok()) return unexpected(IoError::unexpected_eof("item header past the end of the file"));
  const uint64_t n = w & 0x7FFFFFFF;
  if (position + 4 + n > source.len()) {
    return unexpected(IoError::unexpected_eof("item runs past the end of the file"));
  }
  // The top bit marks a compressed item: 0x80000120 means 288 packed bytes, 0x00000120 means 288
  // raw ones. With the Stored method the bit is ignored and the bytes are taken as they are.
  if ((w & 0x80000000u) && method != CompressionMethod::Stored) {
    auto s = open_item_decoder(method, lzma_flag, source, position + 4, n, output_size);
    if (!s) return unexpected(std::move(s).error());
    return ItemStream{std::move(*s), std::nullopt};
  }
  return ItemStream{DecodedStream::stored(WindowReader(source, position + 4, n)), n};
}

// Collects the copy in memory; after a failure the part already decoded is dropped.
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
  // Each call decodes from the start of the archive, so the cost grows with the item's offset. The
  // overload taking an OpenedArchive avoids this when it can.
  auto stream = open_solid_stream(a, source, std::nullopt);
  if (!stream) return unexpected(std::move(stream).error());
  // Passes the length word, the header and the items in front: a header of 1000 bytes and offset
  // 200 make 1204 bytes.
  auto skipped = skip(*stream, saturating_add(data_offset, uint64_t(a.first.header_length) + 4));
  if (!skipped)
    return unexpected(error_with_context(skipped.error(), "solid stream ended before the item"));
  return copy_solid_item_here(*stream, limit, sink);
}

IoResult<uint64_t> copy_data_item(OpenedArchive& opened, const ByteSource& source,
                                  uint64_t data_offset, uint64_t limit, ByteSink& sink) {
  const NsisArchive& a = opened.archive;
  const uint64_t at = saturating_add(data_offset, uint64_t(a.first.header_length) + 4);
  // The rewind comes last because it changes the pass. If it is refused, the item is read from a
  // fresh stream and the pass stays usable where it stands. Reading items by rising offset lets
  // one decoding serve them all.
  if (!a.compression.solid || !opened.solid || !opened.solid->rewind_to(at)) {
    return copy_data_item(a, source, data_offset, limit, sink);
  }
  // After a successful rewind the position is at most `at`, so the difference cannot wrap.
  auto skipped = skip(*opened.solid, at - opened.solid->position());
  if (!skipped)
    return unexpected(error_with_context(skipped.error(), "solid stream ended before the item"));
  return copy_solid_item_here(*opened.solid, limit, sink);
}

Expected<UninstallerData, std::string> find_uninstaller_data(const ByteSource& source,
                                                             const NsisArchive& a, int32_t p1,
                                                             int32_t p2) {
  return find_uninstaller_data(source, a, p1, p2, nullptr);
}

Expected<UninstallerData, std::string> find_uninstaller_data(const ByteSource& source,
                                                             const NsisArchive& a, int32_t p1,
                                                             int32_t p2, SolidPass* pass) {
  // Must precede the casts, which would turn a negative offset into a huge one.
  if (p1 < 0 || p2 < 0) return unexpected(std::string("negative uninstaller data offset"));
  const uint64_t icon_offset = static_cast<uint64_t>(p1);
  auto item_error = [](uint64_t at, const IoError& e) {
    return fmt::format("uninstaller data item @{}: {}", at, e.text());
  };

  // Solid archives give both items from one pass over the stream: the
  // caller's when it has not passed them yet, else one of our own.
  std::optional<DecodedStream> own;
  // Points either to the caller's pass or into `own`, which must therefore outlive every read
  // below. Null means the archive is not solid.
  ByteStream* solid = nullptr;
  Bytes icon;
  if (a.compression.solid) {
    const uint64_t at = icon_offset + uint64_t(a.first.header_length) + 4;
    uint64_t from = 0;
    // The pass may already stand past the length word and header, so the skip below counts from
    // its position; a stream opened here counts from 0.
    if (pass && pass->rewind_to(at)) {
      solid = pass;
      from = pass->position();
    } else {
      auto stream = open_solid_stream(a, source, std::nullopt);
      if (!stream) return unexpected(item_error(icon_offset, stream.error()));
      own.emplace(std::move(*stream));
      solid = &*own;
    }
    auto skipped = skip(*solid, at - from);
    if (!skipped) {
      return unexpected(item_error(
          icon_offset, error_with_context(skipped.error(), "solid stream ended before the item")));
    }
    // Leaves the stream exactly behind the icon data, at the size word of the item read next.
    auto got = read_solid_item_here(*solid, kUninstallerItemLimit);
    if (!got) return unexpected(item_error(icon_offset, got.error()));
    icon = std::move(*got);
  } else {
    auto got = read_data_item(a, source, icon_offset, kUninstallerItemLimit);
    if (!got) return unexpected(item_error(icon_offset, got.error()));
    icon = std::move(*got);
  }

  // An item that starts like an EXE is opened as an installer of its own. If that fails, the error
  // is final and the item is not tried as icon data.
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
    // The size word is read again because read_data_item gives the decoded bytes, and in a
    // compressed item their number differs from the bytes stored in the file.
    auto word = source.read_vec_upto(saturating_add(a.header_block_end, icon_offset), 4);
    if (!word) return unexpected(item_error(icon_offset, word.error()));
    ByteCursor c(*word);
    stored = c.u32() & 0x7FFFFFFF;
    if (!c.ok()) {
      return unexpected(
          item_error(icon_offset, IoError::unexpected_eof("item header past the end of the file")));
    }
  }
  // Icon offset 5000 and 1200 stored bytes give 6204, with 4 for the size word. A solid stream
  // already stands there, so in that case the value serves only messages and the result.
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
  // Bit 0 tells an uninstaller's archive; any other archive in this place is refused rather than
  // reported as the uninstaller.
  if (((*found)->flags & 1) == 0) {
    return unexpected(std::string("the item after the icon data is not an uninstaller archive"));
  }
  // All positions in `inner` count from the start of the decoded item, not from the installer
  // file.
  auto inner = open_data_block(mem, **found);
  if (!inner) return unexpected(inner.error().text());
  inner->is_64bit = a.is_64bit;
  auto block = read_header_block(*inner, mem);
  if (!block) return unexpected(block.error().text());
  // No PE headers are read from the item, so the outer archive decides between the 32-bit and
  // 64-bit layout.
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
  // Only the bytes in front of the first block hold the header's fields.
  const auto fields = std::span<const uint8_t>(h.bytes).first(
      static_cast<size_t>(std::min<uint64_t>(h.first_block_offset, h.bytes.size())));
  // Keeps the cursor from starting outside the fields; the cursor's own check catches a word that
  // is cut off. With 300 bytes of fields, 296 is the last position that gives a value.
  if (position > fields.size()) return std::nullopt;
  ByteCursor c(fields, static_cast<size_t>(position));
  const uint32_t value = c.u32();
  if (!c.ok()) return std::nullopt;
  return value;
}

// The descriptors may be in any order, and equal offsets do no harm. For offsets 300, 900 and 500,
// position 300 gives 500 and position 900 gives none.
std::optional<uint32_t> next_block_start(const std::array<BlockDescriptor, 8>& blocks,
                                         uint32_t position) {
  std::optional<uint32_t> best;
  for (const BlockDescriptor& b : blocks) {
    if (b.offset > position && (!best || b.offset < *best)) best = b.offset;
  }
  return best;
}

}  // namespace tarnsight::nsis
