// Interim "installer" entry: its probe recognises nothing yet.
#include "families/other/family.h"

namespace tarnsight {

std::optional<std::string> packages_probe(const ByteSource&, const PeImage&) {
  return std::nullopt;
}

Expected<void, std::string> packages_analyze(const ByteSource&, const PeImage&, Report&) {
  return unexpected(std::string("This installer family is not read yet."));
}

}  // namespace tarnsight
