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
#include "model/records_compare.h"
#include "model/report.h"

namespace tarnsight {

std::vector<Verdict> upgrade_verdicts(const Report& old_report, const Report& new_report,
                                      const std::vector<ChangeDiff>& changes, bool facts_differ,
                                      bool payloads_differ,
                                      const std::vector<IdentityPlaceholder>& old_placeholders,
                                      const std::vector<IdentityPlaceholder>& new_placeholders);

// For each label its trimmed value, or none as soon as one is absent or empty.
std::optional<std::vector<std::string>> identity_values(const Report& report,
                                                        const std::vector<std::string_view>& labels);

struct UpgradeRow {
  std::string upgrade_code, version_min, version_max, language;
  uint32_t attributes = 0;
};

// Rows of every table titled "Upgrade" with an "UpgradeCode" column.
std::vector<UpgradeRow> upgrade_rows(const Report& report);
// The rows for this upgrade code (ASCII case, trimmed) that are not OnlyDetect.
std::vector<UpgradeRow> rows_for_upgrade_code(const std::vector<UpgradeRow>& rows,
                                              std::string_view upgrade_code);

enum class UpgradeRowMatch : uint8_t { Out, In, BadVersion };
using MsiVersion = std::array<uint64_t, 3>;
std::vector<UpgradeRowMatch> classify_upgrade_rows(const MsiVersion& version,
                                                   const std::vector<UpgradeRow>& rows);
std::string describe_version_range(const UpgradeRow& row);

std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text);
std::optional<MsiVersion> parse_msi_version(std::string_view text);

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
