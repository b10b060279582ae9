// Running a 7z folder's coders: Copy, LZMA, LZMA2, Deflate, BCJ and BCJ2. A
// folder's output is produced as a stream of coder streams, so a caller that
// wants one file of a large solid folder holds only the coders' buffers and
// dictionaries, whatever the folder's size; the caller's limit bounds what is
// read, not the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/expected.h"
#include "base/source.h"
#include "codecs/byte_stream.h"
#include "formats/sevenz/archive.h"

namespace tarnsight {

// Nothing when the file can be extracted, else "no such file" or
// "compression method {name} is not supported for extraction".
Expected<void, std::string> check_7z_file_extractable(const SevenZipArchive& archive,
                                                      uint64_t index);

// Archive position and size of the pack stream feeding in stream `in_index`.
Expected<std::pair<uint64_t, uint64_t>, std::string> pack_stream_for_input(
    const SevenZipFolder& folder, std::span<const uint64_t> positions,
    std::span<const uint64_t> sizes, uint64_t in_index);

// One coder over its whole input.
Expected<Bytes, std::string> run_7z_coder(const SevenZipCoder& coder, const ByteSource& input,
                                          uint64_t input_length, uint64_t expected, uint64_t limit);

// The bytes of one out stream of the folder.
Expected<Bytes, std::string> decode_7z_output(const ByteSource& source,
                                              const SevenZipFolder& folder,
                                              std::span<const uint64_t> positions,
                                              std::span<const uint64_t> sizes, uint64_t out_index,
                                              uint64_t limit, unsigned depth);

// The folder's main output in memory.
Expected<Bytes, std::string> decode_7z_folder(const ByteSource& source,
                                              const SevenZipFolder& folder,
                                              std::span<const uint64_t> positions,
                                              std::span<const uint64_t> sizes, uint64_t needed,
                                              uint64_t limit);

// The folder's main output as a stream, with the same checks and bounds as
// decode_7z_folder; `source` must outlive the stream. Read errors of the
// stream carry their sentence in the error text. Coders whose inputs come
// from other coders may read those on threads of their own.
Expected<std::unique_ptr<ByteStream>, std::string> open_7z_folder_stream(
    const ByteSource& source, const SevenZipFolder& folder, std::span<const uint64_t> positions,
    std::span<const uint64_t> sizes, uint64_t needed, uint64_t limit);

}  // namespace tarnsight
