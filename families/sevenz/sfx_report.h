// The report of a 7z archive in a PE overlay: 7-Zip self-extractors (with or
// without a configuration block), 7-Zip's own installer, and the Visual Studio
// and Mozilla stubs that carry their payload the same way.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// Key and value pairs of an SFX configuration text, in line order.
std::vector<std::pair<std::string, std::string>> parse_sfx_config(std::string_view text);

// Fills the report; "7z archive not found" when the overlay holds no archive
// that opens. `identification` is the evidence that recognised the file.
Expected<void, std::string> report_seven_zip_sfx(const StubProbe& probe,
                                                 const Evidence& identification, Report& report);

}  // namespace tarnsight
