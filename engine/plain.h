// The description of a PE image that no installer family recognised.
#pragma once

#include <string_view>
#include <vector>

#include "formats/pe/pe.h"
#include "model/report.h"

namespace tarnsight {

// An imported function that reveals a capability.
struct CapabilityImport {
  std::string_view function;
  ChangeCategory category;
  std::string_view summary;
};

// The 16 rows, compared exactly (case-sensitive) with imported names.
extern const CapabilityImport capability_imports[16];

// Sets the kind ("exe": a program or a DLL), adds one change per distinct
// capability summary among the imports, the note that the changes cannot be
// told and, with an overlay, the note about the data after the program.
void describe_plain_program(const PeImage& image, const std::vector<ImportedDll>& imports,
                            Report& report);

}  // namespace tarnsight
