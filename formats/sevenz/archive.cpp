// Opening a 7z archive: signature header, encoded headers, the header's
// properties, placing files in folders.
#include "formats/sevenz/archive.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "base/byte_cursor.h"
#include "formats/sevenz/decode.h"

namespace tarnsight {

namespace {

constexpr std::array<uint8_t, 6> kSignature = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr unsigned kMaxEncodedLevels = 4;

// Steps over type, size and data records until type 0. The contents are unused, but the cursor
// must end exactly at the next header property.
Expected<void, std::string> skip_archive_properties(SevenZipCursor& c) {
  for (;;) {
    auto type = read_7z_number(c);
    if (!type) return unexpected(type.error());
    if (*type == 0) return {};
    auto size = read_7z_number(c);
    if (!size) return unexpected(size.error());
    if (auto skipped = read_7z_bytes(c, *size); !skipped) return unexpected(skipped.error());
  }
}

// Hands out substreams in order to the files that have data. With sizes {10, 20} and {5}, three
// such files get folder 0 at offset 0, folder 0 at offset 10 and folder 1 at offset 0.
Expected<void, std::string> place_files(std::vector<SevenZipFile>& files,
                                        const SevenZStreams& streams) {
  const auto& lists = streams.substream_sizes;
  const auto& crcs = streams.substream_crcs;
  const uint64_t folders = streams.folders.size();
  uint64_t k = 0, j = 0, offset = 0;
  for (SevenZipFile& file : files) {
    if (!file.has_data) continue;
    // A loop rather than a single step, because folders without substreams may follow one another.
    // The offset restarts because it counts within one folder's output.
    while (k < folders && (k >= lists.size() || j >= lists[k].size())) {
      ++k;
      j = 0;
      offset = 0;
    }
    if (k >= folders) return unexpected(std::string("7z file list has more streams than folders"));
    file.folder = static_cast<uint32_t>(k);  // k < folders <= kSevenZipMaxFolders
    file.size = lists[k][j];
    file.offset = offset;
    if (k < crcs.size() && j < crcs[k].size() && crcs[k][j]) {
      file.crc_defined = true;
      file.crc = *crcs[k][j];
    }
    offset += file.size;
    ++j;
  }
  return {};
}

}  // namespace

namespace {

// Reads the fixed 32-byte start, unwraps encoded headers until a plain one appears, then parses
// its properties and places the files. A null allowance means that only the fixed limits apply.
Expected<SevenZipArchive, std::string> open_archive(const ByteSource& source,
                                                    uint64_t* header_allowance) {
  auto start = source.read_vec_at(0, 32, 32);
  if (!start) return unexpected(start.error().text());
  const Bytes& head = *start;
  if (!std::equal(kSignature.begin(), kSignature.end(), head.begin())) {
    return unexpected(std::string("no 7z signature"));
  }
  SevenZipArchive archive;
  archive.version_major = head[6];
  archive.version_minor = head[7];
  // The offset is relative to the end of the 32-byte start, which is why 32 is added wherever it
  // is used.
  const uint64_t offset = le64(&head[12]);
  const uint64_t size = le64(&head[20]);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (size == 0) return unexpected(std::string("empty 7z archive"));
  // Each sum is tested before it is formed, since unsigned addition would wrap silently and point
  // the read at a wrong place.
  if (offset > kMax - 32) return unexpected(std::string("7z header offset overflow"));
  if (offset + 32 > kMax - size) return unexpected(std::string("7z header size overflow"));
  archive.archive_end = offset + 32 + size;
  auto next = source.read_vec_at(offset + 32, size, kSevenZipMaxHeader);
  if (!next) return unexpected("7z header: " + next.error().text());
  Bytes header = std::move(*next);

  // A first byte of 0x01 is a plain header and 0x17 an encoded one, whose decoded bytes are again
  // a header of either kind. Up to four levels are decoded; a fifth encoded header fails.
  for (unsigned level = 0;; ++level) {
    if (header.empty()) return unexpected(std::string("7z header missing"));
    if (header[0] == 0x01) break;
    if (header[0] != 0x17 || level >= kMaxEncodedLevels)
      return unexpected(std::string("7z header missing"));
    SevenZipCursor c{header, 1};
    auto streams = parse_7z_streams_info(c);
    if (!streams) return unexpected(streams.error());
    if (streams->folders.empty())
      return unexpected(std::string("encoded 7z header without a folder"));
    // The first folder holds the header; further folders in this record are ignored.
    const SevenZipFolder& folder = streams->folders[0];
    const uint64_t unpacked = folder_unpack_size(folder);
    if (unpacked > kSevenZipMaxHeader)
      return unexpected(std::string("encoded 7z header too large"));
    if (header_allowance) {
      // Tested before decoding, so a refused header costs no decoding work and the subtraction
      // can't go below zero. The amount stays spent even if decoding then fails.
      if (unpacked > *header_allowance) return unexpected(std::string(kSevenZipOverAllowance));
      *header_allowance -= unpacked;
    }
    const std::vector<uint64_t> positions = pack_stream_positions(*streams);
    auto decoded =
        decode_7z_folder(source, folder, positions, streams->pack_sizes, unpacked, unpacked);
    if (!decoded) return unexpected(decoded.error());
    header = std::move(*decoded);
    archive.header_encoded = true;
  }

  // Starts at 1 to pass the type byte checked in the loop above.
  SevenZipCursor c{header, 1};
  SevenZStreams streams;
  std::vector<SevenZipFile> files;
  // Properties are accepted in any order, and a repeated one replaces the earlier result. Files
  // are therefore placed only after the loop, when both lists are final.
  for (bool done = false; !done;) {
    auto id = read_7z_number(c);
    if (!id) return unexpected(id.error());
    switch (*id) {
      case 0x00:
        done = true;
        break;
      case 0x02:
        if (auto ok = skip_archive_properties(c); !ok) return unexpected(ok.error());
        break;
      case 0x03:
        return unexpected(std::string("7z additional streams are not supported"));
      case 0x04: {
        auto parsed = parse_7z_streams_info(c);
        if (!parsed) return unexpected(parsed.error());
        streams = std::move(*parsed);
        break;
      }
      case 0x05: {
        auto parsed = parse_7z_files_info(c);
        if (!parsed) return unexpected(parsed.error());
        files = std::move(*parsed);
        break;
      }
      default:
        return unexpected(fmt::format("unexpected 7z property 0x{:X} in header", *id));
    }
  }
  if (auto placed = place_files(files, streams); !placed) return unexpected(placed.error());
  // Needs the pack sizes, so it must run before they are moved into the archive below; place_files
  // likewise needs the folders still in place.
  archive.pack_positions = pack_stream_positions(streams);
  archive.files = std::move(files);
  archive.folders = std::move(streams.folders);
  archive.pack_sizes = std::move(streams.pack_sizes);
  return archive;
}

}  // namespace

Expected<SevenZipArchive, std::string> open_7z_archive(const ByteSource& source) {
  return open_archive(source, nullptr);
}

// The allowance is reduced in place, so a caller can pass the same variable for several archives
// and bound their total.
Expected<SevenZipArchive, std::string> open_7z_archive(const ByteSource& source,
                                                       uint64_t& header_allowance) {
  return open_archive(source, &header_allowance);
}

}  // namespace tarnsight
