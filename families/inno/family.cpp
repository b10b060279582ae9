// Interim Inno Setup entry: its probe recognises nothing yet.
#include "families/inno/family.h"

#include <fmt/format.h>

namespace tarnsight {

std::optional<std::string> inno_probe(const ByteSource&, const PeImage&) { return std::nullopt; }

Expected<void, std::string> inno_analyze(const ByteSource&, const PeImage&, Report&) {
  return unexpected(std::string("Inno Setup installers are not read yet."));
}

Expected<Bytes, std::string> inno_extract(const ByteSource&, const PeImage&,
                                          std::string_view payload_id, uint64_t) {
  return unexpected(fmt::format("payload '{}' cannot be extracted from this file", payload_id));
}

}  // namespace tarnsight
