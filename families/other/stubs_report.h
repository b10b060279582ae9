// The short reports of programs whose content cannot be opened: Office
// Click-to-Run bootstrappers, InstallBuilder installers, PAR::Packer programs
// and generic download stubs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/source.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// The first offset of `text` in the first 32 MiB of the file, as bytes, else
// as UTF-16LE; none when neither occurs (a failed read counts as none).
std::optional<uint64_t> find_text_in_head(const ByteSource& source, std::string_view text);

Expected<void, std::string> report_office_c2r(const StubProbe& probe, const Evidence& identified,
                                              Report& report);
Expected<void, std::string> report_install_builder(const StubProbe& probe,
                                                   const Evidence& identified, Report& report);
Expected<void, std::string> report_par_packer(const StubProbe& probe, const Evidence& identified,
                                              Report& report);
// Fails with "not a download stub" (report unchanged) when the signals are gone.
Expected<void, std::string> report_download_stub(const StubProbe& probe, Report& report);

}  // namespace tarnsight
