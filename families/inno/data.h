// File extraction: one file of setup-1, found through its data entry,
// decompressed from the start of its chunk, unfiltered and digest-checked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/source.h"
#include "base/window_reader.h"
#include "families/inno/entries.h"
#include "families/inno/reader.h"

namespace tarnsight {
struct PeImage;
}

namespace tarnsight::inno {

// The compressed bytes of one chunk, after its 4-byte signature.
using ChunkWindow = WindowReader;

// Largest dictionary given to the LZMA decoders of setup-1 chunks.
inline constexpr uint64_t kChunkDictionaryLimit = 1ull << 30;

// The decompressed contents of one chunk, read in order.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  // Up to out.size() bytes at the start of `out`; 0 at the stream's end (its end
  // marker, or the compressed bytes used up). Errors are sentences such as
  // "LZMA: corrupt LZMA data".
  virtual Expected<size_t, std::string> read(std::span<uint8_t> out) = 0;
  // The decoder's dictionary in bytes; 0 for stored and zlib chunks.
  uint64_t dictionary_size() const { return dictionary_; }

 protected:
  uint64_t dictionary_ = 0;
};

using ChunkOpen = Expected<std::unique_ptr<ChunkStream>, std::string>;

// The stream of a chunk whose window starts right after the signature: stored
// when `flags` lack "ChunkCompressed", else the header's method ("zlib",
// "lzma1", "lzma2", "stored"); anything else is "{} chunks are not supported yet".
// `needed` is the file's end offset in the decompressed chunk.
ChunkOpen open_chunk_stream(ChunkWindow& window, const FlagSet& flags,
                            std::string_view method, uint64_t needed);
ChunkOpen open_lzma1_chunk(ChunkWindow& window, uint64_t needed);
ChunkOpen open_lzma2_chunk(ChunkWindow& window, uint64_t needed);

// The dictionary an LZMA decoder gets for a file ending at `needed` in a chunk
// whose header declares `declared` bytes: no more than either, at most 1 GiB,
// at least 4096, a multiple of 16.
uint64_t chunk_dictionary_size(uint64_t needed, uint64_t declared);

// The entry index of "inno:file:{n}" ("+" allowed before n), or nothing.
std::optional<uint64_t> parse_inno_file_id(std::string_view id);

// The call-instruction filter undone in place: the old form (data before
// 5.2.0) and the new one, which flips the operand's high byte from 5.3.9.
void undo_call_filter_v1(std::span<uint8_t> bytes);
void undo_call_filter_v2(std::span<uint8_t> bytes, bool flip);

// Success, or "{digest} of the extracted data does not match the installer's record".
Expected<void, std::string> verify_extracted_digest(std::span<const uint8_t> bytes,
                                                    const DataChecksum& checksum);

struct SetupData;

// The bytes of data entry `index` of parsed setup data, at most `limit` of
// them: the checks, the chunk, the filter and the digest.
Expected<Bytes, std::string> extract_data_entry(const ByteSource& source, const SetupData& setup,
                                                uint64_t index, uint64_t limit);

// The bytes of the file "inno:file:{n}" as the installer writes them, at most
// `limit` of them, or an error sentence.
Expected<Bytes, std::string> extract_inno_file(const ByteSource& source, const PeImage& image,
                                               std::string_view payload_id, uint64_t limit);

}  // namespace tarnsight::inno
