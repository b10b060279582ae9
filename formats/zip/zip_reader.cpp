/*
 * Finds its way through a ZIP container from the tail: the end records give the directory's place,
 * a directory record gives an entry's sizes and local header offset, and the local header gives
 * the first data byte. An archive is opened once, then walked with a cursor or searched by name,
 * and the record that comes out opens an entry reader. The archive borrows its source and the
 * cursor borrows the archive, so each must outlive what is built on it. Entry data is streamed,
 * and its length and CRC-32 are judged only by the read that reaches the end, so bytes handed out
 * earlier are provisional.
 */
#include "formats/zip/zip_reader.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_cursor.h"
#include "base/utf8.h"
#include "codecs/deflate.h"

namespace tarnsight {

namespace {

constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kEndSearchSpan = 65557;  // 22 + the longest comment
constexpr uint64_t kLocatorSize = 20;
// What read_end_records takes from the ZIP64 end record: 4 signature bytes, the 8-byte size field,
// 20 skipped bytes and three 8-byte values.
constexpr uint64_t kZip64EndMinSize = 56;
constexpr uint64_t kRecordFixedSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr size_t kDirectoryBuffer = 64 * 1024;

// Needs four readable bytes at p, so callers make sure of the length first.
bool has_sig(const uint8_t* p, uint8_t a, uint8_t b) {
  return p[0] == 0x50 && p[1] == 0x4B && p[2] == a && p[3] == b;
}

// Code points for the bytes 0x80 to 0xFF, indexed by the byte minus 0x80: byte 0x81 takes element
// 1, U+00FC.
const std::array<uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Reads the tail once and looks for the end record there, then checks for a ZIP64 locator right
// before it. When there is one, the 64-bit record it names supplies the count, size and offset
// instead.
Expected<ZipEndRecords, std::string> read_end_records(const ByteSource& source) {
  const uint64_t len = source.len();
  const uint64_t span = std::min(len, kEndSearchSpan);
  const uint64_t tail_start = len - span;
  auto tail = source.read_vec_at(tail_start, span, kEndSearchSpan);
  if (!tail) return unexpected(tail.error().text());
  const Bytes& t = *tail;
  if (t.size() < kEndRecordSize) {
    return unexpected(std::string("not a ZIP archive (no end of central directory record)"));
  }
  std::optional<size_t> found;
  // Runs backwards from the last place where 22 bytes still fit, so the match nearest the end
  // wins. With a tail of exactly 22 bytes, i starts at 1 and the one position tried is 0.
  for (size_t i = t.size() - kEndRecordSize + 1; i-- > 0;) {
    if (has_sig(&t[i], 0x05, 0x06)) {
      found = i;
      break;
    }
  }
  if (!found) {
    return unexpected(std::string("not a ZIP archive (no end of central directory record)"));
  }
  ZipEndRecords end;
  // The match is relative to the tail. In a source of 100,000 bytes the tail starts at 34,443, so
  // a match at 65,535 means offset 99,978.
  end.eocd_offset = tail_start + *found;
  ByteCursor e(t, *found);
  e.skip(10);  // signature, disk numbers, entries on this disk
  end.entry_count = e.u16();
  end.directory_size = e.u32();
  end.directory_offset = e.u32();
  end.comment_length = e.u16();
  if (!e.ok()) {
    return unexpected(std::string("not a ZIP archive (no end of central directory record)"));
  }
  end.end_records_offset = end.eocd_offset;

  // With fewer than 20 bytes before the end record there is no room for a locator, and the
  // subtraction below would wrap. The locator is read from the source, not from the tail, because
  // a very long comment can leave it before the tail's start.
  if (end.eocd_offset >= kLocatorSize) {
    uint8_t loc[kLocatorSize];
    auto got = source.read_exact_at(end.eocd_offset - kLocatorSize, loc);
    if (!got) return unexpected(got.error().text());
    if (has_sig(loc, 0x06, 0x07)) {
      const std::string damaged = "the ZIP64 end of central directory record is missing or damaged";
      const uint64_t locator_offset = end.eocd_offset - kLocatorSize;
      ByteCursor locator(loc);
      locator.skip(8);  // signature, disk of the ZIP64 end record
      const uint64_t z64 = locator.u64();
      locator.skip(4);  // number of disks
      // The ZIP64 record must fit whole between its offset and the locator. Testing z64 >
      // locator_offset first keeps the difference from wrapping.
      if (!locator.ok() || z64 > locator_offset || locator_offset - z64 < kZip64EndMinSize) {
        return unexpected(damaged);
      }
      uint8_t rec[kZip64EndMinSize];
      auto r = source.read_exact_at(z64, rec);
      if (!r) return unexpected(r.error().text());
      ByteCursor z(rec);
      const auto signature = z.bytes(4);
      const uint64_t declared = z.u64();
      z.skip(20);  // versions, disk numbers, entries on this disk
      const uint64_t entry_count = z.u64();
      const uint64_t directory_size = z.u64();
      const uint64_t directory_offset = z.u64();
      // ok() comes first, so the signature bytes are looked at only when the reads succeeded.
      if (!z.ok() || !has_sig(signature.data(), 0x06, 0x06)) return unexpected(damaged);
      end.zip64_locator_offset = locator_offset;
      end.zip64_eocd_offset = z64;
      // The size field leaves out the signature and itself, 12 bytes: a declared 44 gives 56. A
      // size reaching past the locator is cut to the gap before it, and comparing before adding
      // keeps a huge value from overflowing. The gap is at least 56 here, so taking 12 off cannot
      // wrap.
      end.zip64_eocd_length =
          declared > locator_offset - z64 - 12 ? locator_offset - z64 : declared + 12;
      // All three replace the 16- and 32-bit values, whether or not those were at their maximum.
      end.entry_count = entry_count;
      end.directory_size = directory_size;
      end.directory_offset = directory_offset;
      // Moves the directory's upper bound down to the ZIP64 record; the cursor refuses records
      // that cross it.
      end.end_records_offset = z64;
    }
  }
  // Equality passes: an empty archive made of just the 22-byte end record has both offsets at 0.
  if (end.directory_offset > end.end_records_offset) {
    return unexpected(std::string("the central directory starts outside the archive"));
  }
  return end;
}

}  // namespace

// Names more methods than open_zip_entry can decompress, so listings and its refusal message stay
// readable.
std::string zip_method_name(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 8:
      return "Deflated";
    case 9:
      return "Deflate64";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return fmt::format("method {}", method);
  }
}

// Bytes below 0x80, control codes included, pass through unchanged. The others become two or three
// UTF-8 bytes, so the result can outgrow the reserved size.
std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

Expected<ZipArchive, std::string> open_zip_archive(const ByteSource& source) {
  auto end = read_end_records(source);
  if (!end) return unexpected(std::move(end).error());
  ZipArchive archive;
  archive.source = &source;
  archive.end = *end;
  return archive;
}

// The buffer starts empty, which makes the first next() read from the directory's offset.
ZipDirectoryCursor::ZipDirectoryCursor(const ZipArchive& archive)
    : archive_(archive), position_(archive.end.directory_offset) {}

// Parses the record at position_ in two steps: the 46 fixed bytes give the variable lengths, then
// the whole record is brought into the buffer. Position and index advance only on success, so a
// call after an error meets the same record again.
Expected<std::optional<ZipRecord>, std::string> ZipDirectoryCursor::next() {
  // The declared count ends the walk, not the declared directory size.
  if (index_ >= archive_.end.entry_count) return std::optional<ZipRecord>();
  const ByteSource& source = *archive_.source;
  const uint64_t limit = archive_.end.end_records_offset;
  const std::string past = "central directory record runs past the end of the directory";

  // Makes [position_, position_ + need) available in the buffer, reading at
  // most up to the source's end; false when the source is shorter.
  auto ensure = [&](uint64_t need) -> Expected<bool, std::string> {
    if (position_ >= buffer_start_ && position_ - buffer_start_ + need <= buffer_.size()) {
      return true;
    }
    // A record can exceed the 64 KiB buffer, up to 46 + 3 * 65,535 = 196,651 bytes, so the larger
    // of the two is requested.
    const uint64_t want = std::max<uint64_t>(need, kDirectoryBuffer);
    auto got = source.read_vec_upto(position_, want);
    if (!got) return unexpected(got.error().text());
    buffer_ = std::move(*got);
    buffer_start_ = position_;
    return buffer_.size() >= need;
  };

  auto head = ensure(kRecordFixedSize);
  if (!head) return unexpected(std::move(head).error());
  // A false answer from ensure is not tested here: the buffer then starts at position_ and is
  // short, and the cursor below reports it. The signature is judged as soon as four bytes exist,
  // so foreign data is told apart from a cut-off record.
  const size_t available = buffer_.size() - (position_ - buffer_start_);
  if (available >= 4 && !has_sig(&buffer_[position_ - buffer_start_], 0x01, 0x02)) {
    return unexpected(std::string("bad central directory header signature"));
  }
  // The record's fixed part, as far as both the buffer and the directory reach.
  const uint64_t in_directory = limit > position_ ? limit - position_ : 0;
  ByteCursor fixed(std::span<const uint8_t>(buffer_.data() + (position_ - buffer_start_),
                                            std::min<uint64_t>(available, in_directory)));
  ZipRecord rec;
  rec.index = index_;
  fixed.skip(8);  // signature, versions
  rec.flags = fixed.u16();
  rec.method = fixed.u16();
  fixed.skip(4);  // time, date
  rec.crc32 = fixed.u32();
  uint64_t compressed = fixed.u32();
  uint64_t uncompressed = fixed.u32();
  const uint16_t name_len = fixed.u16();
  const uint16_t extra_len = fixed.u16();
  const uint16_t comment_len = fixed.u16();
  fixed.skip(8);  // disk, attributes
  uint64_t local = fixed.u32();
  if (!fixed.ok()) return unexpected(past);
  const uint64_t total = kRecordFixedSize + name_len + extra_len + comment_len;
  if (position_ + total > limit) return unexpected(past);
  // May replace the buffer, so pointers into it must be taken after this call, as r is.
  auto whole = ensure(total);
  if (!whole) return unexpected(std::move(whole).error());
  if (!*whole) return unexpected(past);
  const uint8_t* r = &buffer_[position_ - buffer_start_];

  rec.raw_name.assign(reinterpret_cast<const char*>(r + kRecordFixedSize), name_len);
  // Bit 11 of the flags marks a UTF-8 name.
  rec.name = (rec.flags & 0x0800) ? utf8_lossy(rec.raw_name) : cp437_to_utf8(rec.raw_name);

  // A 32-bit field with all bits set means the real value is in the ZIP64 extra field.
  const bool need_u = uncompressed == 0xFFFFFFFFu;
  const bool need_c = compressed == 0xFFFFFFFFu;
  const bool need_o = local == 0xFFFFFFFFu;
  if (need_u || need_c || need_o) {
    ByteCursor extra(std::span<const uint8_t>(r + kRecordFixedSize + name_len, extra_len));
    bool done = false;
    while (!done && extra.remaining() >= 4) {
      const uint16_t id = extra.u16();
      const uint16_t size = extra.u16();
      if (size > extra.remaining()) break;
      const std::span<const uint8_t> body = extra.bytes(size);
      // The ZIP64 field holds only the values that were saturated, in the fixed order
      // uncompressed, compressed, offset. If just the offset is saturated, it is the first 8 bytes
      // of the body, so the order of the take calls matters.
      if (id == 0x0001) {
        ByteCursor f(body);
        auto take = [&](uint64_t& field) {
          if (f.remaining() < 8) return false;
          field = f.u64();
          return true;
        };
        if ((need_u && !take(uncompressed)) || (need_c && !take(compressed)) ||
            (need_o && !take(local))) {
          return unexpected(std::string("missing ZIP64 size or offset field"));
        }
        done = true;
      }
    }
    if (!done) return unexpected(std::string("missing ZIP64 size or offset field"));
  }
  rec.compressed_size = compressed;
  rec.uncompressed_size = uncompressed;
  rec.local_header_offset = local;
  rec.record_offset = position_;
  rec.record_length = total;
  position_ += total;
  ++index_;
  return std::optional<ZipRecord>(std::move(rec));
}

// Walks from the start on each call. An empty optional means the directory ended without a match,
// and a bad record before the match fails the search.
Expected<std::optional<ZipRecord>, std::string> find_zip_record(const ZipArchive& archive,
                                                                std::string_view name) {
  ZipDirectoryCursor cursor(archive);
  for (;;) {
    auto rec = cursor.next();
    if (!rec) return unexpected(std::move(rec).error());
    if (!*rec || (*rec)->name == name) return rec;
  }
}

// Takes the name and extra lengths from the local header because they may differ from those in the
// directory. A header at 100 with an 8-byte name and 20 extra bytes puts the data at 158.
Expected<uint64_t, std::string> zip_data_offset(const ZipArchive& archive,
                                                const ZipRecord& record) {
  const ByteSource& source = *archive.source;
  const uint64_t at = record.local_header_offset;
  auto header = source.read_vec_upto(at, kLocalHeaderSize);
  if (!header) return unexpected(header.error().text());
  ByteCursor h(*header);
  const auto signature = h.bytes(4);
  h.skip(22);  // versions, flags, method, time, date, CRC-32, sizes
  const uint16_t name_len = h.u16();
  const uint16_t extra_len = h.u16();
  if (!h.ok()) return unexpected(std::string("local file header runs past the end of the archive"));
  if (!has_sig(signature.data(), 0x03, 0x04)) {
    return unexpected(std::string("bad local file header signature"));
  }
  return at + kLocalHeaderSize + name_len + extra_len;
}

// Running state of one entry. It lives on the heap, so packed keeps its address when the reader is
// moved, which matters because the inflater is built on it; being declared first, packed is also
// destroyed after the inflater.
struct ZipEntryReader::State {
  uint32_t expected_crc = 0;
  uint64_t declared_size = 0;
  uint64_t data_offset = 0;
  uint64_t produced = 0;
  uint32_t crc = 0;
  bool finished = false;
  SourceStream packed;
  std::optional<InflateStream> inflater;

  State(const ByteSource& source, uint64_t offset, uint64_t length)
      : data_offset(offset),
        packed(source, offset, length, "entry data runs past the end of the archive") {}

  // Compares the length before the checksum, so a truncated entry is reported by its byte counts.
  Expected<size_t, std::string> finish() {
    finished = true;
    if (produced != declared_size) {
      return unexpected(
          fmt::format("entry holds {} bytes, not the {} its directory record declares", produced,
                      declared_size));
    }
    if (crc != expected_crc) return unexpected(std::string("CRC-32 does not match"));
    return size_t{0};
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

uint64_t ZipEntryReader::data_offset() const { return state_->data_offset; }

// Callers must read until 0 comes back, since the end checks run only then.
Expected<size_t, std::string> ZipEntryReader::read(std::span<uint8_t> out) {
  State& s = *state_;
  // An empty buffer also yields 0 bytes, so it returns before that could be taken for the end of
  // the data.
  if (out.empty()) return size_t{0};
  if (s.finished) return size_t{0};
  IoResult<size_t> read = s.inflater ? s.inflater->read(out) : s.packed.read(out);
  if (!read) return unexpected(read.error().text());
  Expected<size_t, std::string> got = *read;
  if (*got > 0) {
    // Counts and sums the bytes after decompression, as the directory's size and CRC-32 describe
    // the uncompressed data.
    s.produced += *got;
    s.crc = static_cast<uint32_t>(crc32_z(s.crc, out.data(), *got));
    return got;
  }
  if (got && *got == 0 && !s.finished) return s.finish();
  return got;
}

// Checks what the record alone can tell before reading the local header.
Expected<ZipEntryReader, std::string> open_zip_entry(const ZipArchive& archive,
                                                     const ZipRecord& record) {
  if (record.encrypted()) return unexpected(std::string("the entry is encrypted"));
  if (record.method != 0 && record.method != 8) {
    return unexpected(
        fmt::format("compression method {} is not supported", zip_method_name(record.method)));
  }
  auto data = zip_data_offset(archive, record);
  if (!data) return unexpected(std::move(data).error());
  const uint64_t len = archive.source->len();
  // Subtracts instead of adding, so a huge compressed size cannot wrap: with len 1000 and data at
  // 900, a size of 200 fails because 100 < 200.
  if (*data > len || len - *data < record.compressed_size) {
    return unexpected(std::string("entry data runs past the end of the archive"));
  }
  auto state =
      std::make_unique<ZipEntryReader::State>(*archive.source, *data, record.compressed_size);
  state->expected_crc = record.crc32;
  state->declared_size = record.uncompressed_size;
  state->crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
  // Raw, because ZIP stores deflate data without a zlib or gzip wrapper. Stored entries leave the
  // inflater empty, and read() then takes bytes straight from packed.
  if (record.method == 8) state->inflater.emplace(state->packed, DeflateWrap::Raw);
  return ZipEntryReader(std::move(state));
}

Expected<ZipEntryReader, std::string> open_zip_entry_by_name(const ZipArchive& archive,
                                                             std::string_view name) {
  auto rec = find_zip_record(archive, name);
  if (!rec) return unexpected(std::move(rec).error());
  // The outer value is the search's success, the inner one the match.
  if (!*rec) return unexpected(std::string("no such entry"));
  return open_zip_entry(archive, **rec);
}

}  // namespace tarnsight
