// The report of an Inno Setup installer built from its parsed setup data, and
// the report of one whose setup data could not be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "families/inno/consts.h"
#include "families/inno/report_helpers.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

void build_inno_report(const SetupData& setup, Report& report);

// Replaces the kind by an Inno Setup kind without builtWith and adds the note
// that says what could not be read.
void fallback_inno_report(const std::optional<LoaderTable>& table, std::string_view message,
                          Report& report);

// The warning that the loader offset table failed its own CRC-32, when it did.
void push_loader_checksum_note(const LoaderTable& table, Report& report);

// The file name at the end of a Windows path; trailing backslashes are ignored.
std::string_view last_path_part(std::string_view path);

}  // namespace tarnsight::inno
