// The report of a Microsoft Store Installer: the app its product tag names.
#pragma once

#include <string>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// Kind, tag facts, the "store-tag" tab, the download change and notes. Never
// fails: a tag that cannot be read leaves only the kind, change and warning.
Expected<void, std::string> report_store_installer(const StubProbe& probe,
                                                   const Evidence& identified, Report& report);

// "YYYY-MM-DD" of a count of seconds since 1970 (UTC, proleptic Gregorian).
std::string utc_date_of_seconds(int64_t seconds);

}  // namespace tarnsight
