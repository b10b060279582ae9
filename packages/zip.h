// ZIP archive access: the central directory listing and reading one entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/source.h"
#include "platform/expected.h"

namespace tarnsight {

// One central-directory entry.
struct ZipEntryInfo {
  std::string name;
  std::string method;  // compression method as text
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t index = 0;
  uint64_t data_offset = 0;
  bool is_dir = false;
  bool stored = false;  // kept without compression
};

// The central directory of the ZIP in `source`, at most 200,000 entries.
Expected<std::vector<ZipEntryInfo>, std::string> list_zip_entries(const ByteSource& source);

// First entry whose name equals `name`, ASCII letters compared without case.
const ZipEntryInfo* find_zip_entry(const std::vector<ZipEntryInfo>& listing,
                                   std::string_view name);

// The bytes of the entry `name`; refused when larger than `limit`.
Expected<Bytes, std::string> read_zip_entry(const ByteSource& source, std::string_view name,
                                            uint64_t limit);

// The entry's text: at most 8 MiB, a UTF-8 byte-order mark dropped, invalid
// UTF-8 replaced by U+FFFD.
Expected<std::string, std::string> read_zip_text(const ByteSource& source, std::string_view name);

}  // namespace tarnsight
