// Whether a package file's bytes can be read from the cabinet that holds it:
// the cabinet is there and opens, lists the file in a folder that can be
// decompressed, and (when it is cut short) still holds the file's data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/cabinet_ref.h"
#include "formats/cab/cab_reach.h"
#include "formats/cab/cabx.h"

namespace tarnsight::msi {

// One cabinet as far as it can be read; made once and asked per file.
struct CabinetReach {
  std::string name;
  std::optional<std::string> refused;  // why none of its files can be read
  CabDirectory directory;
  CabFileIndex index;
  std::vector<FolderReach> folders;
};

CabinetReach read_cabinet_reach(const std::string& package_path, const CabinetRef& cabinet);

// The sentence that tells why the file stored as `key` can't be read; none
// when its bytes can be.
std::optional<std::string> unreadable_file_reason(const CabinetReach& cabinet,
                                                  std::string_view key);

}  // namespace tarnsight::msi
