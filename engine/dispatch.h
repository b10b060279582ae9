// The "installer" entry's analysis: identify the family again and hand the
// file to that family's report.
#pragma once

#include <string>

#include "base/expected.h"
#include "base/source.h"
#include "formats/pe/pe.h"
#include "model/report.h"

namespace tarnsight {

// "not one of the installer families this module reads" (report unchanged)
// when identification finds nothing.
Expected<void, std::string> packages_analyze(const ByteSource& source, const PeImage& image,
                                             Report& report);

}  // namespace tarnsight
