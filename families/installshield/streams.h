// The file list of an InstallShield setup stream ("ISSetupStream") and the
// extraction of one of its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

struct StreamFile {
  std::string name;
  uint64_t offset = 0;  // of the file's stored bytes, from the stream's start
  uint64_t stored_size = 0;
  uint64_t size = 0;
  uint32_t flags = 0;
};

struct LauncherStreams {
  std::vector<StreamFile> files;
};

// None when the data at offset 0 is not a setup stream.
std::optional<LauncherStreams> read_installshield_streams(const ByteSource& source);

// The file's bytes, never more than `limit`.
Expected<Bytes, std::string> extract_stream_file(const ByteSource& source,
                                                 const LauncherStreams& streams,
                                                 const StreamFile& file, uint64_t limit);

}  // namespace tarnsight
