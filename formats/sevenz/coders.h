// The coder streams behind folder decoding (internal to formats/sevenz).
#pragma once

#include <memory>

#include "formats/sevenz/decode.h"

namespace tarnsight::sevenz_detail {

// Reads of [start, start + length) of a source, in order; a read that reaches
// past the end of the source fails.
std::unique_ptr<ByteStream> window_stream(const ByteSource& source, uint64_t start,
                                          uint64_t length);

// The coder over `input` (a stream of `input_length` bytes). `random_input`,
// when given, is the same input as a byte source: Copy and BCJ check there
// first that it holds what they will read.
Expected<std::unique_ptr<ByteStream>, std::string> open_coder_stream(
    const SevenZipCoder& coder, std::unique_ptr<ByteStream> input, const ByteSource* random_input,
    uint64_t input_length, uint64_t expected, uint64_t limit);

// Reads a stream to its end (every coder stream bounds itself).
Expected<Bytes, std::string> read_all(ByteStream& stream);

}  // namespace tarnsight::sevenz_detail
