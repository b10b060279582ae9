// The UX container's manifest and the bootstrapper application's data file
// it names, read in one pass over the container's cabinet.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/source.h"
#include "families/burn/analyze.h"

namespace tarnsight::burn {

// What the pass gives the caller once file '0' has ended: the manifest's
// bytes or why there are none; the caller answers the name of the data file
// the manifest names, if any.
using ManifestRead = std::function<std::optional<std::string>(Expected<Bytes, std::string>)>;

// File '0' of the UX container handed to `on_manifest`, and the data file it
// names read in the same pass when it lies after '0' in the same folder,
// else on its own afterwards. `listing` is the container's listing, which
// names the files the pass may meet; the data file is none when it can't be
// read.
BaData read_ux_files(const ByteSource& source, const ContainerLocation& ux,
                     const ContainerListing& listing, const ManifestRead& on_manifest);

}  // namespace tarnsight::burn
