// How long a compound file says it is: the bytes its header and sector
// table need, against the bytes the file has. Tells a file cut short (a
// broken download, a copy that stopped) from one whose sector table is
// damaged (a copy that changed its bytes, such as a line-ending conversion).
#pragma once

#include <cstdint>

#include "base/source.h"

namespace tarnsight {

enum class CfbExtentVerdict : uint8_t {
  Fits,      // nothing the header and sector table say reaches past the end
  CutShort,  // a consistent table declares sectors past the end of the file
  Damaged,   // the sector table points outside what it describes, or contradicts itself
};

struct CfbExtent {
  CfbExtentVerdict verdict = CfbExtentVerdict::Fits;
  uint64_t has = 0;    // the file's length
  uint64_t needs = 0;  // CutShort: the end of the last sector the file declares
};

// For a file that starts with the compound-file signature:
// - CutShort when the header (512 bytes), the sectors the header names (FAT,
//   DIFAT, directory, mini FAT) or the sectors the FAT marks as used reach
//   past the end of the file;
// - Damaged when the list of FAT sectors or a FAT entry names a sector the
//   FAT does not describe, a FAT entry holds a reserved value, or a FAT
//   sector is not marked as one in the FAT (a table whose bytes moved);
// - Fits otherwise, and for anything that is not a compound file of a known
//   version. A directory or mini FAT start the FAT does not describe counts
//   for nothing. Reads only FAT and DIFAT sectors that lie in the file, no
//   more of them than the file has sectors.
CfbExtent compound_file_extent(const ByteSource& source);

}  // namespace tarnsight
