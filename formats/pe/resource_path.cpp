/*
 * Joins a resource's type name, its name and its decimal language number with slashes.
 */
#include "formats/pe/resource_path.h"

#include <fmt/format.h>

namespace tarnsight {

std::string resource_path(const PeResource& resource) {
  return fmt::format("{}/{}/{}", resource_type_name(resource.type),
                     resource_name_display(resource.name), resource.language);
}

}  // namespace tarnsight
