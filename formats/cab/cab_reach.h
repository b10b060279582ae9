// Which files of a cabinet cut short can still be read. A folder is read
// front to back, and its data blocks are taken in 64 KiB pieces of their
// data (the readers' input buffer): a file comes out only when every piece
// up to the one that completes its last block lies wholly in the cabinet.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/cab/cabx.h"

namespace tarnsight {

struct FolderReach {
  bool whole = true;  // every data block lies in the cabinet
  // Before the first block that does not: the data bytes of the blocks and,
  // per block, where its data and its output end, counted from the folder's
  // first block.
  // (A folder of 65,535 blocks ends within 4 GiB on both counts.)
  uint64_t complete_data = 0;
  std::vector<uint32_t> data_ends;
  std::vector<uint32_t> output_ends;
  uint64_t extent = 0;  // where the folder's last file ends in its output
};

// Per folder of `directory`. When the cabinet's header declares no more bytes
// than `source` holds, every folder is whole and no block is read. Otherwise
// 8 bytes are read per block, at most one read per 8 bytes of the source and
// 2^20 reads in all; a folder the walk does not reach within that budget
// holds nothing.
std::vector<FolderReach> cabinet_reach(const CabinetStream& source, const CabDirectory& directory);

// Whether the file's bytes can be read: its folder is whole, or the pieces
// its reading takes lie before the cut.
bool cab_file_readable(const CabFile& file, const CabDirectory& directory,
                       const std::vector<FolderReach>& reach);

}  // namespace tarnsight
