// ZIP access for the readers: list an archive, find an entry by name, read one
// entry with a byte limit or as text. Everything reads through the ZIP
// container reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_cursor.h"
#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

// One row of a listing.
struct ZipEntryInfo {
  std::string name;    // decoded: UTF-8 with flag bit 11, else code page 437
  std::string method;  // "Stored", "Deflated", …
  uint64_t index = 0;  // place in the central directory, from 0
  uint64_t size = 0;   // uncompressed size the directory declares
  uint64_t compressed = 0;
  uint64_t data_offset = 0;  // from the local header, counted from the source's start
  bool is_dir = false;       // the name ends with "/" or "\"
  bool stored = false;       // method 0
};

inline constexpr uint64_t kZipListLimit = 200000;
inline constexpr uint64_t kZipTextLimit = 8388608;

// At most the first 200,000 entries, in directory order; any failing entry
// fails the whole listing ("zip: {e}", "zip entry {i}: {e}").
Expected<std::vector<ZipEntryInfo>, std::string> list_zip_entries(const ByteSource& source);

// First entry whose whole name equals `name` with ASCII A-Z folded; null when none.
const ZipEntryInfo* find_zip_entry(const std::vector<ZipEntryInfo>& listing, std::string_view name);

// find_zip_entry, else the first entry whose name, with every "%XX" (two hex
// digits) decoded to its byte, equals `name` with ASCII A-Z folded: packages
// inside a bundle are stored under percent-encoded part names.
const ZipEntryInfo* find_zip_part(const std::vector<ZipEntryInfo>& listing, std::string_view name);

// find_zip_part for many look-ups in one listing: the folded names are indexed
// once, so a manifest naming many packages costs one pass over the listing.
// Borrows the listing, which must outlive the index and stay unchanged.
class ZipPartIndex {
 public:
  explicit ZipPartIndex(const std::vector<ZipEntryInfo>& listing);
  const ZipEntryInfo* find(std::string_view name) const;

 private:
  std::unordered_map<std::string, const ZipEntryInfo*> exact_;
  std::unordered_map<std::string, const ZipEntryInfo*> decoded_;
};

// The entry named exactly `name`, handed to `sink` as it is decompressed (its
// declared size announced first), never more than `limit` bytes; the length
// and CRC-32 are checked at the end, so a failure comes after bytes the
// caller then drops. Answers the entry's size.
Expected<uint64_t, std::string> read_zip_entry_to(const ByteSource& source, std::string_view name,
                                                  uint64_t limit, ByteSink& sink);

// The same entry in memory.
Expected<Bytes, std::string> read_zip_entry(const ByteSource& source, std::string_view name,
                                            uint64_t limit);

// The entry as text: at most 8 MiB, a UTF-8 byte-order mark dropped, invalid
// UTF-8 replaced by U+FFFD.
Expected<std::string, std::string> read_zip_text(const ByteSource& source, std::string_view name);

}  // namespace tarnsight
