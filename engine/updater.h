// Self-updaters a package installs or carries, and the settings that switch
// them off.
#pragma once

#include <optional>

#include "model/report.h"

namespace tarnsight {

// The updater finding of a finished report, or none.
std::optional<Updater> detect_updaters(const Report& report);

}  // namespace tarnsight
