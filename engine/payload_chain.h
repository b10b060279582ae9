// Payload ids made of steps ("res:", "range:", "xorff:", "zip:", "7z:", "is:")
// joined by "|": each step narrows or decodes the data the step before
// produced, starting from the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "formats/pe/pe.h"

namespace tarnsight {

// The data a chain step works on: a window of the file, or bytes in memory.
struct PayloadWindow {
  uint64_t start = 0;
  uint64_t length = 0;
};
using PayloadData = std::variant<PayloadWindow, Bytes>;

// The PE's resources, or none when the resource directory cannot be read.
std::vector<PeResource> stub_resource_list(const ByteSource& source, const PeImage& image);

// The data's bytes: "payload is {n} bytes (limit {l})" above the limit; a
// window is read whole (a window past the end of the file fails with the
// source's read error).
Expected<Bytes, std::string> payload_bytes(const ByteSource& source, const PayloadData& data,
                                           uint64_t limit);

// Runs the chain, handing the payload to `sink` and answering its size;
// `image` is null when the file is not a PE image. The last step goes to
// the sink as it is read when it is a 7z member, a window of the file
// (inverted on the way for "xorff") or a ZIP entry; other steps decode into
// memory first. A refusal by the sink answers kSinkRefused.
Expected<uint64_t, std::string> extract_package_payload_to(const ByteSource& source,
                                                           const PeImage* image,
                                                           std::string_view payload_id,
                                                           uint64_t limit, ByteSink& sink);
// The same into memory.
Expected<Bytes, std::string> extract_package_payload(const ByteSource& source, const PeImage* image,
                                                     std::string_view payload_id, uint64_t limit);

}  // namespace tarnsight
