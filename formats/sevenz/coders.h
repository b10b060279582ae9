// The coder streams behind folder decoding (internal to formats/sevenz).
#pragma once

#include <memory>

#include "formats/sevenz/decode.h"

namespace tarnsight::sevenz_detail {

// Sequential reads of [start, start + length) of a source.
std::unique_ptr<SevenZipStream> window_stream(const ByteSource& source, uint64_t start,
                                              uint64_t length);
std::unique_ptr<SevenZipStream> memory_stream(Bytes bytes);

// The coder named `name` over `input` (a stream of `input_length` bytes, or a
// source when the coder needs to look at its input first). `random_input`, when
// given, is the same input as a byte source.
Expected<std::unique_ptr<SevenZipStream>, std::string> open_coder_stream(
    const SevenZipCoder& coder, std::unique_ptr<SevenZipStream> input,
    const ByteSource* random_input, uint64_t input_length, uint64_t expected, uint64_t limit);

// Reads a stream to its end, holding at most `limit` bytes (more is an error
// the callers never reach, since every coder stream caps itself).
Expected<Bytes, std::string> read_all(SevenZipStream& stream);

}  // namespace tarnsight::sevenz_detail
