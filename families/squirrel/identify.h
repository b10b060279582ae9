// A Squirrel.Windows Setup.exe by the zip of its "DATA" resource.
#pragma once

#include <optional>

#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

std::optional<Evidence> identify_squirrel(const StubProbe& probe);

}  // namespace tarnsight
