// An InstallShield setup launcher by its version words or by the stream
// signature at the start of its overlay.
#pragma once

#include <optional>

#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// The version words, then the stream signature at the start of the overlay.
std::optional<Evidence> identify_installshield(const StubProbe& probe);

}  // namespace tarnsight
