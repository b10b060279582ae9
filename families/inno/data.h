// File extraction: files of setup-1, found through their data entries,
// decompressed from the start of their chunk (once for all the files wanted
// from one chunk), unfiltered and digest-checked as their bytes pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "base/window_reader.h"
#include "codecs/byte_stream.h"
#include "families/inno/call_filter.h"
#include "families/inno/digest.h"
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

// The decompressed contents of one chunk, read in order, and the dictionary
// its decoder was given (0 for stored and zlib chunks). Reads end at the
// stream's end marker or when the compressed bytes are used up; errors are
// sentences such as "LZMA: corrupt LZMA data".
struct OpenedChunk {
  std::unique_ptr<ByteStream> stream;
  uint64_t dictionary_size = 0;
};

using ChunkOpen = Expected<OpenedChunk, std::string>;

// The stream of a chunk whose window starts right after the signature: stored
// when `flags` lack ChunkCompressed, else the header's method ("zlib",
// "lzma1", "lzma2", "stored"); anything else is "{} chunks are not supported yet".
// `needed` is the file's end offset in the decompressed chunk.
ChunkOpen open_chunk_stream(ChunkWindow& window, const FlagSet<DataFlag>& flags,
                            std::string_view method, uint64_t needed);
ChunkOpen open_lzma1_chunk(ChunkWindow& window, uint64_t needed);
ChunkOpen open_lzma2_chunk(ChunkWindow& window, uint64_t needed);

// The dictionary an LZMA decoder gets for a file ending at `needed` in a chunk
// whose header declares `declared` bytes: no more than either, at most 1 GiB,
// at least 4096, a multiple of 16.
uint64_t chunk_dictionary_size(uint64_t needed, uint64_t declared);

// The file offset of a data entry's chunk: the setup-1 offset plus the
// chunk's start, saturating instead of wrapping.
uint64_t chunk_file_offset(uint64_t setup1_offset, const DataEntry& entry);

// The entry index of "inno:file:{n}" ("+" allowed before n), or nothing.
std::optional<uint64_t> parse_inno_file_id(std::string_view id);

struct SetupData;

// The file of data entry `index` of parsed setup data, at most `limit` bytes,
// handed to `sink` as it is decompressed and unfiltered, its digest taken on
// the way: the checks, the chunk, the filter and the digest. Answers the
// file's size; a digest that does not match fails after the last byte, and
// the caller drops what the sink received.
Expected<uint64_t, std::string> extract_data_entry_to(const ByteSource& source,
                                                      const SetupData& setup, uint64_t index,
                                                      uint64_t limit, ByteSink& sink);

// The same, into memory.
Expected<Bytes, std::string> extract_data_entry(const ByteSource& source, const SetupData& setup,
                                                uint64_t index, uint64_t limit);

// Data entries `indices[i]`, each handed to `batch` as payload i. Every chunk
// is decompressed once for all the entries wanted from it, front to back in
// the order of their offsets; only entries whose bytes lie before one already
// handed out (overlapping entries of a hostile file) cost another pass. Every
// entry is opened and closed once, with the sentence extract_data_entry_to
// would give.
void extract_data_entries(const ByteSource& source, const SetupData& setup,
                          std::span<const uint64_t> indices, uint64_t limit, ByteSinkBatch& batch);

// The file "inno:file:{n}" as the installer writes it, at most `limit` bytes,
// handed to `sink`, or an error sentence.
Expected<uint64_t, std::string> extract_inno_file_to(const ByteSource& source, const PeImage& image,
                                                     std::string_view payload_id, uint64_t limit,
                                                     ByteSink& sink);
Expected<Bytes, std::string> extract_inno_file(const ByteSource& source, const PeImage& image,
                                               std::string_view payload_id, uint64_t limit);

// Several files by id, the setup data read once (payload i is `ids[i]`).
void extract_inno_files(const ByteSource& source, const PeImage& image,
                        std::span<const std::string> ids, uint64_t limit, ByteSinkBatch& batch);

// What extraction has cost in this process: setup data read and chunk passes
// started (a pass decompresses a chunk from its first byte).
struct ExtractionWork {
  std::atomic<uint64_t> setup_reads{0};
  std::atomic<uint64_t> chunk_passes{0};
};
ExtractionWork& extraction_work();

}  // namespace tarnsight::inno
