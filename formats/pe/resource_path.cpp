#include "formats/pe/resource_path.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarnsight {

IoResult<void> bounded_write(BoundedBuffer& buffer, std::span<const uint8_t> data) {
  Bytes& b = buffer.bytes;
  if (data.size() > buffer.bound || b.size() > buffer.bound - data.size()) {
    return unexpected(
        IoError::invalid_data(fmt::format("output exceeds the {} byte limit", buffer.bound)));
  }
  const size_t needed = b.size() + data.size();
  if (needed > b.capacity()) {
    // Grow geometrically, but never reserve past the bound.
    const uint64_t grown = std::max<uint64_t>(needed, uint64_t{b.capacity()} * 2);
    b.reserve(static_cast<size_t>(std::min<uint64_t>(grown, buffer.bound)));
  }
  b.insert(b.end(), data.begin(), data.end());
  return {};
}

std::string resource_path(const PeResource& resource) {
  return fmt::format("{}/{}/{}", resource_type_name(resource.type),
                     resource_name_display(resource.name), resource.language);
}

}  // namespace tarnsight
