// ZIP container reader over a ByteSource: end records (ZIP64 included), the
// central directory walked record by record, local headers, and entry data
// (stored or deflated) checked against CRC-32 and the declared size.
// Offsets count from the source's first byte. Every error is one sentence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

// Where the end records sit and what they declare.
struct ZipEndRecords {
  uint64_t eocd_offset = 0;  // the 22-byte end of central directory record
  uint16_t comment_length = 0;
  std::optional<uint64_t> zip64_locator_offset;  // 20 bytes, just before the end record
  std::optional<uint64_t> zip64_eocd_offset;     // the ZIP64 end record the locator names
  uint64_t zip64_eocd_length = 0;                // 12 + its own size field, when present
  uint64_t entry_count = 0;
  uint64_t directory_size = 0;  // as declared; not a bound
  uint64_t directory_offset = 0;
  // First byte of the end records: the ZIP64 end record when there is one.
  uint64_t end_records_offset = 0;
};

struct ZipArchive {
  const ByteSource* source = nullptr;  // borrowed; must outlive the archive
  ZipEndRecords end;
};

// One central directory record.
struct ZipRecord {
  uint64_t index = 0;
  std::string raw_name;  // the name bytes as stored
  std::string name;      // UTF-8 (flag bit 11) or CP437, decoded to UTF-8
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint64_t record_offset = 0;  // the record's own place in the source
  uint64_t record_length = 0;  // 46 + name + extra + comment lengths

  bool encrypted() const { return (flags & 1) != 0; }
};

Expected<ZipArchive, std::string> open_zip_archive(const ByteSource& source);

// Walks the central directory in order, through a 64 KiB buffer.
class ZipDirectoryCursor {
 public:
  explicit ZipDirectoryCursor(const ZipArchive& archive);
  // The next record, none after the declared count, or an error.
  Expected<std::optional<ZipRecord>, std::string> next();

 private:
  const ZipArchive& archive_;
  uint64_t position_;
  uint64_t index_ = 0;
  Bytes buffer_;
  uint64_t buffer_start_ = 0;
};

// First record whose decoded name equals `name` exactly, in directory order.
Expected<std::optional<ZipRecord>, std::string> find_zip_record(const ZipArchive& archive,
                                                                std::string_view name);

// Offset of the entry's first data byte, from its local header.
Expected<uint64_t, std::string> zip_data_offset(const ZipArchive& archive, const ZipRecord& record);

// Hands out an entry's decompressed bytes; at the end checks the length and
// CRC-32 against the directory record.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Bytes placed at the start of `out`; 0 once the entry has ended and checked out.
  Expected<size_t, std::string> read(std::span<uint8_t> out);
  uint64_t data_offset() const;

  struct State;

 private:
  friend Expected<ZipEntryReader, std::string> open_zip_entry(const ZipArchive&, const ZipRecord&);
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Refuses encrypted entries, methods other than stored and deflate, a bad local
// header and data that runs past the source.
Expected<ZipEntryReader, std::string> open_zip_entry(const ZipArchive& archive,
                                                     const ZipRecord& record);

// Looks the name up exactly ("no such entry") and opens it.
Expected<ZipEntryReader, std::string> open_zip_entry_by_name(const ZipArchive& archive,
                                                             std::string_view name);

// "Stored", "Deflated", …, or "method {n}".
std::string zip_method_name(uint16_t method);

// IBM PC code page 437 to UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace tarnsight
