// The launcher configuration an install4j launcher keeps at its overlay
// start: a header and numbered text entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/source.h"

namespace tarnsight {

struct Install4jEntry {
  uint32_t id = 0;
  std::string text;  // ISO-8859-1 decoded
};

// The entries in record order, or none when any read or rule fails (magic
// D5 13 E4 E8, 1 to 10,000 entries, texts of at most 1 MiB, 64 MiB in all).
std::optional<std::vector<Install4jEntry>> read_install4j_config(const ByteSource& source,
                                                                 uint64_t offset);

}  // namespace tarnsight
