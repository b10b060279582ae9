// The file list of an InstallShield setup stream (the "ISSetupStream" or older
// "InstallShield" layout at the start of a launcher's overlay), the undoing of
// its byte encoding and compression, and the check of a file's first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

struct StreamFile {
  std::string name;
  Bytes key_bytes;           // current layout: the name's UTF-8; older: its raw bytes
  uint64_t data_offset = 0;  // in the source
  uint64_t data_length = 0;
  uint32_t flags = 0;  // 4: encoded per 1,024 bytes; 2: encoded whole (older layout)
  bool compressed = false;
  bool current_layout = true;
};

struct LauncherStreams {
  std::vector<StreamFile> files;
  uint64_t header_offset = 0;
  uint32_t stream_type = 0;
  bool current_layout = true;
};

inline constexpr uint64_t kStreamHeaderSize = 46;

// None when the bytes at `offset` are not a whole, readable stream list.
std::optional<LauncherStreams> read_installshield_streams(const ByteSource& source,
                                                          uint64_t offset = 0);

// Undoes the encoding in place; `bytes` start at the file's first data byte.
void decode_stream_bytes(const StreamFile& file, std::span<uint8_t> bytes);

// The decoded, inflated bytes of one file, never more than `limit`.
Expected<Bytes, std::string> extract_stream_file(const ByteSource& source, const StreamFile& file,
                                                 uint64_t limit);
inline Expected<Bytes, std::string> extract_stream_file(const ByteSource& source,
                                                        const LauncherStreams&,
                                                        const StreamFile& file, uint64_t limit) {
  return extract_stream_file(source, file, limit);
}

// Whether the file's first decoded (and inflated) bytes are what its name says.
bool stream_file_content_matches(const ByteSource& source, const StreamFile& file);

}  // namespace tarnsight
