// The report of an InstallShield setup launcher: the files of its stream,
// Setup.ini's [Startup] values and the project type, or where the payload is.
#pragma once

#include <string>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// Always succeeds.
Expected<void, std::string> report_installshield(const StubProbe& probe, const Evidence& identified,
                                                 Report& report);

}  // namespace tarnsight
