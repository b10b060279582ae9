// Matching a version against the Upgrade table of a Windows Installer
// package, as its report shows the table: which rows take the version in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

struct UpgradeRow {
  std::string upgrade_code, version_min, version_max, language;
  uint32_t attributes = 0;
};

// Equal once trimmed, ASCII case ignored: how codes and names are compared.
bool same_text_ignoring_case(std::string_view a, std::string_view b);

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

// Dot-separated decimal numbers (each trimmed, a leading "+" allowed); none
// when a part is empty, not a number or too large.
std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text);
// The first three numbers of a dotted version, missing ones 0.
std::optional<MsiVersion> parse_msi_version(std::string_view text);

}  // namespace tarnsight
