// The payload table an Advanced Installer bootstrapper keeps before the
// "ADVINSTSFX" footer at the end of its overlay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/source.h"

namespace tarnsight {

struct AdvinstEntry {
  std::string name;
  std::string kind;  // a payload kind of the (possibly inverted) first bytes
  uint64_t size = 0;
  uint64_t offset = 0;  // file offset of the data
  uint32_t first_value = 0;
  uint32_t second_value = 0;
  uint32_t encoding = 0;  // 2: the first bytes may be stored inverted
  bool inverted = false;  // the first bytes are stored bit-inverted
};

struct AdvinstFooter {
  std::string text;  // the footer's 32 bytes of text
  std::vector<AdvinstEntry> entries;
  uint32_t first_value = 0;
  uint64_t table_offset = 0;
  uint32_t second_value = 0;
};

// The footer whose last "ADVINSTSFX" marker lies in the last 1,024 bytes
// before `end` (the overlay end), with its whole table; none when anything
// breaks its rules (one bad entry rejects the footer).
std::optional<AdvinstFooter> read_advinst_footer(const ByteSource& source, uint64_t end);

}  // namespace tarnsight
