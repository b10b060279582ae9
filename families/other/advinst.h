// Advanced Installer EXE bootstrappers: the payload table before the
// "ADVINSTSFX" footer, the bootstrapper options file it carries, the 7z
// payloads listed in place, and the MSI packages handed to Windows Installer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// One "key=value" line of the options file, both trimmed.
struct BootstrapperOption {
  std::string key;
  std::string value;
};

// None for blank, comment (";") and section ("[") lines and lines without "=".
std::optional<BootstrapperOption> parse_option_line(std::string_view line);

// Fails with "no overlay" or "Advanced Installer table not readable", the
// report untouched; otherwise fills it and succeeds. `identification` is the
// evidence that recognised the file (it points at the table).
Expected<void, std::string> read_advinst_bootstrapper(const StubProbe& probe,
                                                      const Evidence& identification,
                                                      Report& report);

}  // namespace tarnsight
