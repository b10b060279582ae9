#include "families/burn/extract.h"

#include <fmt/format.h>

#include "families/burn/cab.h"
#include "families/burn/family.h"
#include "families/burn/number.h"

namespace tarnsight::burn {

namespace {

Expected<Bytes, std::string> file_of(const ByteSource& source,
                                     const std::vector<ContainerLocation>& locations, uint64_t n,
                                     std::string_view name, uint64_t limit) {
  auto location = located_container(locations, n);
  if (!location) return unexpected(std::move(location).error());
  return extract_cab_file(source, *(*location)->offset, (*location)->size, name, limit);
}

}  // namespace

Expected<const ContainerLocation*, std::string> located_container(
    const std::vector<ContainerLocation>& locations, uint64_t n) {
  if (n >= locations.size()) return unexpected(fmt::format("the bundle has no container {}", n));
  const ContainerLocation& location = locations[static_cast<size_t>(n)];
  if (!location.offset) {
    return unexpected(fmt::format("container {} is not in this file: {}", n, location.note));
  }
  return &location;
}

}  // namespace tarnsight::burn

namespace tarnsight {

Expected<Bytes, std::string> burn_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit) {
  using namespace burn;
  static constexpr std::string_view kPrefix = "burn:";
  if (!payload_id.starts_with(kPrefix)) {
    return unexpected(fmt::format("not a Burn payload id: {}", payload_id));
  }
  auto section = parse_burn_section(source, image.sections);
  if (!section) return unexpected(section.error().text());
  if (!*section) return unexpected(std::string("no .wixburn section"));
  const std::vector<ContainerLocation> locations = find_container_cabinet(**section, source, image);

  const std::string_view rest = payload_id.substr(kPrefix.size());
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return unexpected(fmt::format("malformed payload id: {}", payload_id));
  }
  const std::string_view kind = rest.substr(0, colon);
  const std::string_view argument = rest.substr(colon + 1);
  auto malformed_index = [&] {
    return unexpected(fmt::format("malformed container index in {}", payload_id));
  };

  if (kind == "cab") {
    const std::optional<uint64_t> n = parse_decimal_u64(argument);
    if (!n) return malformed_index();
    auto location = located_container(locations, *n);
    if (!location) return unexpected(std::move(location).error());
    const uint64_t size = (*location)->size;
    if (size > limit) {
      return unexpected(
          fmt::format("container {} is {} bytes, over the {}-byte limit", *n, size, limit));
    }
    auto bytes = source.read_vec_at(*(*location)->offset, size, limit);
    if (!bytes) return unexpected(bytes.error().text());
    return std::move(*bytes);
  }
  if (kind == "ux") return file_of(source, locations, 0, argument, limit);
  if (kind.front() == 'c') {
    const std::optional<uint64_t> k = parse_decimal_u64(kind.substr(1));
    if (!k) return malformed_index();
    if (*k == 0) return unexpected(std::string("attached containers are numbered from 1"));
    return file_of(source, locations, *k, argument, limit);
  }
  return unexpected(fmt::format("malformed payload id: {}", payload_id));
}

}  // namespace tarnsight
