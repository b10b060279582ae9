// A 7-Zip self-extractor by the 7z archive in its overlay.
#pragma once

#include <optional>

#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

std::optional<Evidence> identify_seven_zip_sfx(const StubProbe& probe);

}  // namespace tarnsight
