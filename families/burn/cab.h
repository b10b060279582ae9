// The cabinets of a bundle, read in place through a window of the bundle's
// file by the shared cabinet component.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "formats/cab/cabx.h"

namespace tarnsight::burn {

// The directory of the cabinet at [offset, offset + size), the window cut to
// what the source holds after the offset.
Expected<CabDirectory, std::string> read_cab_directory_at(const ByteSource& source, uint64_t offset,
                                                          uint64_t size);

// A folder's compression from its raw typeCompress: "none", "MSZIP",
// "Quantum {level}/{memory}", "LZX KB32" … "LZX MB32".
std::string cab_compression_name(uint16_t type_compress);

// The first file named exactly `name` in the cabinet at [offset, offset +
// size), handed to `sink` as it is decompressed (its size announced first);
// refused before any decompression when the file is larger than `limit`.
// Answers the file's size.
Expected<uint64_t, std::string> extract_cab_file_to(const ByteSource& source, uint64_t offset,
                                                    uint64_t size, std::string_view name,
                                                    uint64_t limit, ByteSink& sink);

// The files named `names` (payload i is names[i]), each folder decompressed
// once for all the files wanted from it, in the order of their offsets. When
// a folder's data can't be decoded, payload i's refusal is "{labels[i]} is in
// a damaged part of its cabinet: {why}"; without labels, the decoder's
// sentence alone.
void extract_cab_files(const ByteSource& source, uint64_t offset, uint64_t size,
                       std::span<const std::string> names, uint64_t limit, ByteSinkBatch& batch,
                       std::span<const std::string> labels = {});

// The same file in memory.
Expected<Bytes, std::string> extract_cab_file(const ByteSource& source, uint64_t offset,
                                              uint64_t size, std::string_view name, uint64_t limit);

}  // namespace tarnsight::burn
