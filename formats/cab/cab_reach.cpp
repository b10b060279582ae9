#include "formats/cab/cab_reach.h"

#include <algorithm>
#include <array>

#include "base/byte_cursor.h"

namespace tarnsight {

namespace {

constexpr uint64_t kCabinetSizeField = 8;    // cbCabinet in the fixed header
constexpr uint64_t kBlockHeader = 8;         // checksum, data and output sizes
constexpr uint64_t kPiece = kCabInputPiece;  // the readers' input buffer
// Blocks walked in all: 32 GiB of output in full blocks, far more than a
// cabinet holds, and 8 MiB of block ends.
constexpr uint64_t kMaxBlocks = uint64_t{1} << 20;

uint64_t round_up(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// A cursor over the fixed record at `at` read into `buffer`; it fails at once
// when the source cannot give the whole record.
ByteCursor fixed_record(const ByteSource& bytes, uint64_t at, std::span<uint8_t> buffer) {
  const bool whole = bytes.read_exact_at(at, buffer).has_value();
  return ByteCursor(std::span<const uint8_t>(buffer).first(whole ? buffer.size() : 0));
}

}  // namespace

std::vector<FolderReach> cabinet_reach(const CabinetStream& source, const CabDirectory& directory) {
  const ByteSource& bytes = source.source();
  const uint64_t length = bytes.len();
  std::vector<FolderReach> out(directory.folders.size());
  for (const CabFile& f : directory.files) {
    if (f.in_folder && f.folder < out.size()) {
      out[f.folder].extent = std::max(out[f.folder].extent, uint64_t{f.offset} + f.size);
    }
  }
  std::array<uint8_t, 4> declared_field{};
  ByteCursor declared = fixed_record(bytes, kCabinetSizeField, declared_field);
  if (const uint32_t size = declared.u32(); declared.ok() && size <= length) return out;
  uint64_t budget = std::min(length / kBlockHeader + 1, kMaxBlocks);
  for (size_t f = 0; f < directory.folders.size(); ++f) {
    const CabFolder& folder = directory.folders[f];
    FolderReach& reach = out[f];
    uint64_t at = folder.data_offset;
    uint64_t output = 0;
    for (uint32_t block = 0; block < folder.block_count; ++block) {
      std::array<uint8_t, kBlockHeader> head{};
      if (budget == 0) {
        reach = FolderReach{false, 0, {}, {}, reach.extent};
        break;
      }
      --budget;
      ByteCursor header = fixed_record(bytes, at, head);
      header.skip(4);  // checksum
      const uint16_t data_size = header.u16();
      const uint16_t output_size = header.u16();
      const uint64_t end_of_data = at + kBlockHeader + directory.data_reserve + data_size;
      if (!header.ok() || end_of_data > length) {
        reach.whole = false;
        break;
      }
      reach.complete_data += data_size;
      output += output_size;
      reach.data_ends.push_back(static_cast<uint32_t>(reach.complete_data));
      reach.output_ends.push_back(static_cast<uint32_t>(output));
      at = end_of_data;
    }
  }
  return out;
}

bool cab_file_readable(const CabFile& file, const CabDirectory& directory,
                       const std::vector<FolderReach>& reach) {
  if (!file.in_folder || file.folder >= reach.size() || file.folder >= directory.folders.size()) {
    return false;
  }
  const FolderReach& r = reach[file.folder];
  if (r.whole) return true;
  const uint64_t end = uint64_t{file.offset} + file.size;
  if ((directory.folders[file.folder].compression & 0x000F) == 0) {
    // Stored: the data is the output, taken a piece at a time up to the
    // folder's last file.
    return std::min(round_up(end, kPiece), r.extent) <= r.complete_data;
  }
  // Compressed: the block that completes the file is decoded once the piece
  // holding the end of its data is in, and that piece is taken whole (one
  // more when the data ends exactly on a piece's edge, where a decoder may
  // look ahead).
  if (end > UINT32_MAX) return false;
  const auto block =
      std::lower_bound(r.output_ends.begin(), r.output_ends.end(), static_cast<uint32_t>(end));
  if (block == r.output_ends.end()) return false;
  const uint64_t data_end = r.data_ends[static_cast<size_t>(block - r.output_ends.begin())];
  return (data_end / kPiece + 1) * kPiece <= r.complete_data;
}

}  // namespace tarnsight
