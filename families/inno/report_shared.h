// The values every section of the Inno Setup report shares, computed once by
// build_inno_report before the sections run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "families/inno/consts.h"
#include "model/report.h"

namespace tarnsight::inno {

struct ReportShared {
  Evidence loader;   // the loader offset table
  Evidence version;  // the setup data version text
  Evidence header;   // the [Setup] header in the setup-0 header block
  ConstantContext context;
  std::string install_folder;                     // "{app}" expanded
  std::optional<std::string> default_setup_type;  // first type's name, ASCII lower case
};

struct SetupData;

// "setup-0 {part} (compressed header block)" at the setup-0 header block.
Evidence header_block_evidence(const SetupData& setup, std::string_view part);

}  // namespace tarnsight::inno
