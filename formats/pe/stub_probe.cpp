/*
 * Ties together references to one file's parsed parts, so source, image and details must all
 * outlive the probe, and looks up version strings through it.
 */
#include "formats/pe/stub_probe.h"

namespace tarnsight {

StubProbe new_stub_probe(const ByteSource& source, const PeImage& image, const PeDetails& details) {
  return StubProbe{source, image, details.resources, details.version};
}

std::optional<std::string> stub_version_value(const StubProbe& probe, std::string_view key) {
  if (!probe.version) return std::nullopt;
  return version_string_value(probe.version->strings, key);
}

}  // namespace tarnsight
