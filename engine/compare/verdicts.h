// The deployment verdicts of a comparison: what replacing the old installer
// by the new one means for whoever deploys it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compare/placeholders.h"
#include "engine/compare/upgrade_table.h"
#include "model/records_compare.h"
#include "model/report.h"

namespace tarnsight {

std::vector<Verdict> upgrade_verdicts(const Report& old_report, const Report& new_report,
                                      const std::vector<ChangeDiff>& changes, bool facts_differ,
                                      bool payloads_differ,
                                      const std::vector<IdentityPlaceholder>& old_placeholders,
                                      const std::vector<IdentityPlaceholder>& new_placeholders);

// For each label its trimmed value, or none as soon as one is absent or empty.
std::optional<std::vector<std::string>> identity_values(
    const Report& report, const std::vector<std::string_view>& labels);

// Declared changes of one category, kind and side.
std::vector<const Change*> change_diffs_of(const std::vector<ChangeDiff>& diffs,
                                           ChangeCategory category, DiffKind kind, bool new_side);
std::string change_list_text(const std::vector<const Change*>& changes);
bool mentions_vbscript(const Change& change);
bool starts_using_vbscript(const std::vector<ChangeDiff>& diffs, const Change& change);

}  // namespace tarnsight

namespace tarnsight {

// Whether the row's cell at `column` starts with "VBScript".
bool is_vbscript_kind(const std::vector<std::string>& row, size_t column);

std::string return_codes_text(const ReturnCodes& codes);
std::string describe_detection_rule(const DetectionRule& rule);
// The command lower-cased with the file's own name as "{file}"; none without
// a command.
std::optional<std::string> normalised_command(const InstallCommand& command,
                                              std::string_view file_name);
std::string signer_text(const SignatureInfo& signature);
bool is_off_switch_not_listed(const Updater& new_updater, const UpdaterSwitch& old_switch);

}  // namespace tarnsight
