// The report of an install4j launcher: installer or uninstaller, its Java main
// class and application id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// "no overlay" or "no install4j configuration" when the launcher record is gone.
Expected<void, std::string> report_install4j(const StubProbe& probe, const Evidence& identified,
                                             Report& report);

// The 19-character id of an entry-160 text "allinstdirs####-####-####-####".
std::optional<std::string> install4j_application_id(std::string_view text);

}  // namespace tarnsight
