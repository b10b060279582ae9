// Bundle payloads by their "burn:" ids:
//   burn:ux:{name}     a file of the UX container ("burn:ux:0" is the manifest)
//   burn:cab:{n}       the whole cabinet of container n
//   burn:c{k}:{name}   a file of attached container k (from 1)
// The stored name is everything after the second ":".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "families/burn/section.h"

namespace tarnsight::burn {

// The location of container n, or why it can't be read.
Expected<const ContainerLocation*, std::string> located_container(
    const std::vector<ContainerLocation>& locations, uint64_t n);

}  // namespace tarnsight::burn
