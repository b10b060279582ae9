// How long a compound file says it is: the bytes its header and sector
// table need, against the bytes the file has. Tells a file cut short (a
// broken download, a copy that stopped) from one that is damaged otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "base/source.h"

namespace tarnsight {

struct CfbShortfall {
  uint64_t has = 0;    // the file's length
  uint64_t needs = 0;  // the end of the last sector the file declares
};

// For a file that starts with the compound-file signature: the shortfall when
// the header (512 bytes), the sectors the header names (FAT, DIFAT, directory,
// mini FAT) or the sectors the FAT marks as used reach past the end of the
// file; none otherwise, and for anything that is not a compound file of a
// known version. Sector numbers the FAT is too short to describe are damage
// and count for nothing. Reads only FAT and DIFAT sectors that lie in the
// file, no more of them than the file has sectors.
std::optional<CfbShortfall> compound_file_shortfall(const ByteSource& source);

}  // namespace tarnsight
