// Programs that carry their installer in their own resources: an EXE wrapping
// an MSI, and custom installers with archives, installers and driver lists in
// resources.
#pragma once

#include <string>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// Both always succeed; `identification` is the evidence that recognised the file.
Expected<void, std::string> report_msi_wrapper(const StubProbe& probe,
                                               const Evidence& identification, Report& report);
Expected<void, std::string> report_custom_installer(const StubProbe& probe,
                                                    const Evidence& identification, Report& report);

}  // namespace tarnsight
