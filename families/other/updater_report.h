// The report of a Google updater bootstrapper: the Omaha tag's keys, the
// download it starts, and the updater archive it carries in a resource.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// The tag's "&"-separated pairs in order (empty pieces kept), values
// percent-decoded with "+" as a blank.
std::vector<std::pair<std::string, std::string>> omaha_tag_pairs(std::string_view text);

// Never fails.
Expected<void, std::string> report_google_updater(const StubProbe& probe,
                                                  const Evidence& identified, Report& report);

}  // namespace tarnsight
