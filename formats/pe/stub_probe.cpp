#include "formats/pe/stub_probe.h"

namespace tarnsight {

StubProbe new_stub_probe(const ByteSource& source, const PeImage& image) {
  StubProbe probe{source, image, {}, std::nullopt};
  if (auto resources = list_resources(image, source)) probe.resources = std::move(*resources);
  probe.version = read_version_info(source, probe.resources);
  return probe;
}

std::optional<std::string> stub_version_value(const StubProbe& probe, std::string_view key) {
  if (!probe.version) return std::nullopt;
  return version_string_value(probe.version->strings, key);
}

}  // namespace tarnsight
