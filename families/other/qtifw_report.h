// The report of a Qt Installer Framework program: its config.xml, component
// list and the operations its scripts add, found by text search in the data
// block that the trailer locates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

struct ScriptOperation {
  std::string name;
  std::vector<std::string> arguments;  // after the name
  std::string call_text;
  uint64_t position = 0;     // byte position in the data block
  uint64_t span_length = 0;  // bytes from the pattern through ")" or the window's end
  bool elevated = false;
};

// The framework's path variables as readable placeholders.
std::string qtifw_path_display(std::string_view text);

// Each "[a, b]" argument replaced by its trimmed pieces.
std::vector<std::string> flatten_array_args(const std::vector<std::string>& arguments);

// The addElevatedOperation( calls, then the addOperation( calls, of a data block.
std::vector<ScriptOperation> find_script_operations(std::string_view block);

// Fails with "Qt IFW trailer not found" (report unchanged) or a read error.
Expected<void, std::string> read_qtifw_installer(const StubProbe& probe, const Evidence& identified,
                                                 Report& report);

}  // namespace tarnsight
