// The NSIS archive behind the PE image: the FirstHeader, the header block and
// the data items, stored or compressed one by one or in one solid stream.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/byte_cursor.h"
#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "codecs/nsis_lzma.h"
#include "families/nsis/header.h"
#include "formats/pe/pe.h"

namespace tarnsight::nsis {

struct FirstHeader {
  uint64_t offset = 0;  // file position
  uint32_t flags = 0;   // bit 0: an uninstaller's archive
  uint32_t header_length = 0;
  uint32_t archive_length = 0;
};

struct ItemSize {
  uint32_t size = 0;  // 31 bits
  bool compressed = false;
};

struct NsisArchive {
  FirstHeader first;
  uint64_t data_start = 0;
  uint64_t archive_end = 0;
  CompressionInfo compression;
  uint64_t header_block_end = 0;   // non-solid only
  uint32_t header_block_size = 0;  // non-solid only
  std::map<uint64_t, ItemSize> item_sizes;
  NsisHeader header;
  bool is_64bit = false;
};

// The uninstaller's archive item behind the icon item.
struct UninstallerArchive {
  uint64_t icon_offset = 0;
  uint64_t item_offset = 0;
  NsisHeader header;
  Bytes item;
};

// An uninstaller EXE stored whole as the icon item.
struct PrebuiltUninstaller {
  uint64_t icon_offset = 0;
  uint64_t exe_length = 0;
  NsisArchive archive;
  Bytes exe;
};

using UninstallerData = std::variant<UninstallerArchive, PrebuiltUninstaller>;

// First candidate at a multiple of 512 from `start` rounded down, below
// start + 64 MiB, that holds a valid FirstHeader. The candidates at the start,
// where makensis puts it, take one small read; the window is read only past them.
IoResult<std::optional<FirstHeader>> find_first_header(const ByteSource& source, uint64_t start);

// Scans from the overlay (else the image end); the layout follows the PE machine.
Expected<NsisArchive, std::string> open_nsis_archive(const ByteSource& source, const PeImage& pe);
Expected<NsisArchive, std::string> open_nsis_archive_at(const ByteSource& source,
                                                        uint64_t scan_start, bool is_64bit);
// The same archive opened at the FirstHeader a probe found at that file
// position, reading only its 28 bytes again; scanned for when they no longer
// hold it.
Expected<NsisArchive, std::string> open_nsis_archive_found(const ByteSource& source,
                                                           const PeImage& pe,
                                                           uint64_t first_header);
Expected<NsisArchive, std::string> open_nsis_archive_from(const ByteSource& source,
                                                          const FirstHeader& first, bool is_64bit);

IoResult<NsisArchive> open_data_block(const ByteSource& source, const FirstHeader& first);
IoResult<Bytes> read_header_block(const NsisArchive& archive, const ByteSource& source);

// A non-solid item at the file position of its size word: a decoder, or the raw
// bytes with their size.
struct ItemStream {
  DecodedStream stream;
  std::optional<uint64_t> raw_size;
};
IoResult<ItemStream> open_item(CompressionMethod method, std::optional<uint8_t> lzma_flag,
                               const ByteSource& source, uint64_t position,
                               std::optional<uint64_t> output_size);

IoResult<Bytes> read_data_item(const NsisArchive& archive, const ByteSource& source,
                               uint64_t data_offset, uint64_t limit);
// The same item handed to `sink` as it is decoded, answering its size.
IoResult<uint64_t> copy_data_item(const NsisArchive& archive, const ByteSource& source,
                                  uint64_t data_offset, uint64_t limit, ByteSink& sink);

Expected<UninstallerData, std::string> find_uninstaller_data(const ByteSource& source,
                                                             const NsisArchive& archive, int32_t p1,
                                                             int32_t p2);

// A fixed field in front of the first block, or none.
std::optional<uint32_t> header_u32_at(const NsisHeader& header, uint64_t position);
// The smallest block offset greater than the position.
std::optional<uint32_t> next_block_start(const std::array<BlockDescriptor, 8>& blocks,
                                         uint32_t position);

}  // namespace tarnsight::nsis
