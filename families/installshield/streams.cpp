// Setup streams are not read yet: no data is taken for one.
#include "families/installshield/streams.h"

namespace tarnsight {

std::optional<LauncherStreams> read_installshield_streams(const ByteSource&) {
  return std::nullopt;
}

Expected<Bytes, std::string> extract_stream_file(const ByteSource&, const LauncherStreams&,
                                                 const StreamFile& file, uint64_t) {
  return unexpected(file.name + " cannot be read");
}

}  // namespace tarnsight
