// The report of an Inno Setup installer built from its parsed setup data, and
// the report of one whose setup data could not be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "families/inno/consts.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

void build_inno_report(const SetupData& setup, Report& report);

// Replaces the kind by an Inno Setup kind without builtWith and adds the note
// that says what could not be read.
void fallback_inno_report(const std::optional<LoaderTable>& table, std::string_view message,
                          Report& report);

// The file name at the end of a Windows path; trailing backslashes are ignored.
std::string_view last_path_part(std::string_view path);

// Adds a fact unless its value is blank; raw text kept when it differs.
void push_inno_fact(const Evidence& evidence, Report& report, std::string_view label,
                    std::string_view value, std::optional<std::string_view> raw = std::nullopt);

}  // namespace tarnsight::inno
