// Interim WiX Burn entry: its probe recognises nothing yet.
#include "families/burn/family.h"

#include <fmt/format.h>

namespace tarnsight {

// Both parameters are ignored, so each file gets the same empty answer.
std::optional<std::string> burn_probe(const ByteSource&, const PeImage&) { return std::nullopt; }

// Fails for each input and leaves the report untouched, so the error text is all a caller gets.
Expected<void, std::string> burn_analyze(const ByteSource&, const PeImage&, Report&) {
  return unexpected(std::string("WiX Burn installers are not read yet."));
}

Expected<Bytes, std::string> burn_extract(const ByteSource&, const PeImage&,
                                          std::string_view payload_id, uint64_t) {
  return unexpected(fmt::format("payload '{}' cannot be extracted from this file", payload_id));
}

}  // namespace tarnsight
