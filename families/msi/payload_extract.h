// One payload of a Windows Installer package by its id: a Binary row, a
// stream, or a file taken from the cabinet that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"

namespace tarnsight::msi {

// Ids "msi-binary:{Name}", "msi-stream:{name}" and "msi-file:{File key}". The
// payload is refused before anything is read or decompressed when it is
// larger than `limit`; a payload of exactly `limit` bytes is returned.
Expected<Bytes, std::string> extract_msi_payload(const std::string& path,
                                                 std::string_view payload_id, uint64_t limit);

// The same payload handed to `sink` as the cabinet is decompressed, answering
// its size. A refusal by the sink ends the reading.
Expected<uint64_t, std::string> extract_msi_payload_to(const std::string& path,
                                                       std::string_view payload_id, uint64_t limit,
                                                       ByteSink& sink);

}  // namespace tarnsight::msi
