// The place of a resource as payload ids and reports name it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/source.h"
#include "formats/pe/pe.h"

namespace tarnsight {

// "{type}/{name}/{language}", e.g. "RCDATA/#101/1033": the resource's place
// as payload ids and reports name it.
std::string resource_path(const PeResource& resource);

}  // namespace tarnsight
