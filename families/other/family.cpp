// Interim "installer" entry: its probe recognises nothing yet.
#include "families/other/family.h"

#include <fmt/format.h>

namespace tarnsight {

std::optional<std::string> packages_probe(const ByteSource&, const PeImage&) {
  return std::nullopt;
}

Expected<void, std::string> packages_analyze(const ByteSource&, const PeImage&, Report&) {
  return unexpected(std::string("This installer family is not read yet."));
}

Expected<Bytes, std::string> packages_extract(const ByteSource& source, const PeImage& image,
                                              std::string_view payload_id, uint64_t limit) {
  return extract_package_payload(source, &image, payload_id, limit);
}

Expected<Bytes, std::string> extract_package_payload(const ByteSource&, const PeImage*,
                                                     std::string_view payload_id, uint64_t) {
  return unexpected(fmt::format("payload '{}' cannot be extracted from this file", payload_id));
}

}  // namespace tarnsight
