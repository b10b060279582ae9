// The NSIS archive behind the PE image: the FirstHeader, the header block and
// the data items, stored or compressed one by one or in one solid stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

IoResult<NsisArchive> open_data_block(const ByteSource& source, const FirstHeader& first);
IoResult<Bytes> read_header_block(const NsisArchive& archive, const ByteSource& source);

// A solid archive's one stream read forward once: the header block, then
// items in the order the stream holds them. It keeps its first failure (or
// its end) and answers it to every later read, as a stream opened afresh and
// read to that point would have met it.
class SolidPass final : public ByteStream {
 public:
  SolidPass(DecodedStream stream, uint64_t position)
      : stream_(std::move(stream)), position_(position) {}
  IoResult<size_t> read(std::span<uint8_t> out) override;
  IoResult<uint64_t> skip(uint64_t count) override;
  // Decoded bytes handed out or passed over since the stream's start.
  uint64_t position() const { return position_; }
  // Moves back to `position` when the bytes read since then are still held
  // (the last few handed out: a head looked at may run into the next item);
  // answers whether the pass is now at or before it.
  bool rewind_to(uint64_t position);

 private:
  static constexpr size_t kTail = 64;
  DecodedStream stream_;
  uint64_t position_ = 0;
  std::optional<IoError> failure_;
  std::array<uint8_t, kTail> tail_{};  // the last `held_` bytes read, ending at position_ + replay_
  size_t held_ = 0;
  size_t replay_ = 0;  // of them, handed out again before the stream is read on
};

// The archive of open_nsis_archive and, for a solid one, its stream just past
// the header block, so that items are read on without decoding the header
// again. The stream is absent when it opens only with the header's length as
// its output limit (an LZMA dictionary above the decoder's bound).
// `on_data_block` learns the archive's layout before its header is read. A
// probe's `first_header` is read again only for its 28 bytes; the window is
// scanned when they no longer hold it.
struct OpenedArchive {
  NsisArchive archive;
  std::optional<SolidPass> solid;
};
Expected<OpenedArchive, std::string> open_nsis_archive_reading_on(
    const ByteSource& source, const PeImage& pe,
    const std::function<void(const NsisArchive&)>& on_data_block = {},
    std::optional<uint64_t> first_header = std::nullopt);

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
// The same from the archive's solid pass when it has one and has not passed
// the item yet, else as above.
IoResult<uint64_t> copy_data_item(OpenedArchive& opened, const ByteSource& source,
                                  uint64_t data_offset, uint64_t limit, ByteSink& sink);

Expected<UninstallerData, std::string> find_uninstaller_data(const ByteSource& source,
                                                             const NsisArchive& archive, int32_t p1,
                                                             int32_t p2);
// The same, reading a solid archive's items on from `pass` when it has not
// passed them yet.
Expected<UninstallerData, std::string> find_uninstaller_data(const ByteSource& source,
                                                             const NsisArchive& archive, int32_t p1,
                                                             int32_t p2, SolidPass* pass);

// A fixed field in front of the first block, or none.
std::optional<uint32_t> header_u32_at(const NsisHeader& header, uint64_t position);
// The smallest block offset greater than the position.
std::optional<uint32_t> next_block_start(const std::array<BlockDescriptor, 8>& blocks,
                                         uint32_t position);

}  // namespace tarnsight::nsis
