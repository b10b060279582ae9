/*
 * Reports which installed products a package removes, which conditions must hold before it starts,
 * and its entry in Add/Remove Programs. Upgrade rows count only if RemoveExistingProducts is
 * scheduled, and are merged into one change per upgrade code. Launch conditions become deployment
 * requirements, with simple VersionNT comparisons turned into a Windows name and version. The
 * three public add functions share no state but the report and do not depend on each other's
 * results.
 */
#include "families/msi/upgrades.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/dirs.h"
#include "families/msi/evidence.h"
#include "formats/msidb/msidb.h"
#include "model/build.h"

namespace tarnsight::msi {

namespace {

bool scheduled(const std::map<std::string, SequenceEntry>& table, const char* action) {
  auto it = table.find(action);
  return it != table.end() && it->second.sequence > 0;
}

// The number is the major version times 100 plus the minor one, so 601 is 6.1 and 1000 is 10.0.
// Only exact values have a name; 604 gives none.
std::optional<std::string_view> windows_name(uint64_t version) {
  switch (version) {
    case 500:
      return "Windows 2000";
    case 501:
      return "Windows XP";
    case 502:
      return "Windows Server 2003";
    case 600:
      return "Windows Vista";
    case 601:
      return "Windows 7";
    case 602:
      return "Windows 8";
    case 603:
      return "Windows 8.1";
    case 1000:
      return "Windows 10";
    default:
      return std::nullopt;
  }
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The text with every Unicode white-space character removed.
std::string without_white_space(std::string_view text) {
  // Decodes UTF-8 by hand. The lead byte gives the length, and the mask keeps its payload bits:
  // for E3 80 80 the length is 3, the mask 0x0F leaves 3, and two shifts by 6 give 0x3000, which
  // is dropped. Kept characters are copied as their original bytes.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is treated as a single byte, so the loop below
    // cannot read past the end.
    if (i + len > text.size()) len = 1;
    uint32_t cp = len == 1 ? lead : lead & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(cp)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

// Understands only a bare VersionNT64, or VersionNT with > or >= and a known version; anything
// else gives no result. "Installed OR (VersionNT >= 601)" is reduced to "versionnt>=601" and gives
// "Windows 7 or later" with "6.1".
std::optional<std::pair<std::string, std::optional<std::string>>> windows_version_requirement(
    std::string_view condition) {
  std::string text = ascii_lower_copy(condition);
  for (char& c : text) {
    if (c == '(' || c == ')') c = ' ';
  }
  // These phrases need their spaces to match, so they are removed before the white space is.
  text = replace_all(text, "installed or ", " ");
  text = replace_all(text, " or installed", " ");
  const std::string joined = without_white_space(text);
  if (joined == "versionnt64") return std::make_pair(std::string("64-bit Windows"), std::nullopt);
  if (joined.size() < 9 || !joined.starts_with("versionnt")) return std::nullopt;
  std::string_view number = std::string_view(joined).substr(9);
  bool raise = false;
  if (number.starts_with(">=")) {
    number.remove_prefix(2);
  } else if (number.starts_with(">")) {
    number.remove_prefix(1);
    // "Greater than" becomes "at least the next number": > 601 turns into 602, Windows 8.
    raise = true;
  } else {
    return std::nullopt;
  }
  const std::optional<uint32_t> parsed = parse_decimal_u32(number);
  if (!parsed) return std::nullopt;
  // Widened to 64 bits so that adding 1 to the largest 32-bit value does not wrap to 0.
  const uint64_t version = static_cast<uint64_t>(*parsed) + (raise ? 1 : 0);
  const auto name = windows_name(version);
  if (!name) return std::nullopt;
  return std::make_pair(
      fmt::format("{} or later", *name),
      std::optional<std::string>(fmt::format("{}.{}", version / 100, version % 100)));
}

void add_upgrade_changes(const MsiContext& context, const SequenceTables& sequences,
                         Report& report) {
  if (!context.database) return;
  const QueryResult rows = read_table_rows(*context.database, "Upgrade");
  if (rows.rows.empty()) return;
  // Upgrade rows remove nothing by themselves; this action does the removal, so one of the two
  // sequences must schedule it.
  if (!scheduled(sequences.execute, "RemoveExistingProducts") &&
      !scheduled(sequences.ui, "RemoveExistingProducts")) {
    return;
  }
  auto own_it = context.properties.find("UpgradeCode");
  const std::string own_code = own_it == context.properties.end() ? "" : own_it->second;
  std::map<std::string, std::vector<std::string>> codes;
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::optional<int32_t> attributes = cell_int(rows, row, "Attributes");
    // Bit 0x2 marks a row that only detects a product without removing it. A row with no
    // Attributes is treated as removing.
    if (attributes && (*attributes & 0x2) != 0) continue;
    const std::string min = cell_text(rows, row, "VersionMin");
    const std::string max = cell_text(rows, row, "VersionMax");
    std::string range;
    if (min.empty() && max.empty()) {
      range = "any version";
    } else if (max.empty()) {
      range = fmt::format("from {}", min);
    } else if (min.empty()) {
      range = fmt::format("up to {}", max);
    } else {
      range = fmt::format("{} to {}", min, max);
    }
    // Upper-casing merges rows whose codes differ only in case. Each range is kept once, in row
    // order, while the map orders the changes by code.
    std::vector<std::string>& ranges = codes[ascii_upper_copy(cell_text(rows, row, "UpgradeCode"))];
    if (std::find(ranges.begin(), ranges.end(), range) == ranges.end()) ranges.push_back(range);
  }
  for (const auto& [code, ranges] : codes) {
    // The package's own code is kept as stored, so the comparison has to ignore case. If the
    // package has no UpgradeCode, a non-empty code counts as another product.
    const std::string who =
        ascii_iequals(code, own_code)
            ? fmt::format("earlier installs of {}", context.product_name.empty()
                                                        ? std::string("this product")
                                                        : context.product_name)
            : fmt::format("another product (UpgradeCode {})", code);
    std::string joined;
    for (const std::string& range : ranges) {
      if (!joined.empty()) joined += "; ";
      joined += range;
    }
    Change change = change_new(ChangeCategory::RemovesSoftware, Certainty::Certain,
                               fmt::format("Uninstalls {} (versions {})", who, joined));
    change.target = code;
    change.context = "RemoveExistingProducts runs during install";
    report_push_change(report,
                       change_with_evidence(std::move(change), msi_row_evidence("Upgrade", code)));
  }
}

void add_launch_conditions(const MsiContext& context, Report& report) {
  if (!context.database) return;
  const QueryResult rows = read_table_rows(*context.database, "LaunchCondition");
  if (rows.rows.empty()) return;
  // Created only when absent, so requirements already in the report are kept.
  if (!report.deploy) report.deploy = Deploy{};
  const FormatScope scope = context.format_scope();
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string condition = cell_text(rows, row, "Condition");
    const std::string description =
        clean_display_text(expand_formatted(scope, cell_text(rows, row, "Description")));
    Requirement requirement;
    requirement.label = "Launch condition";
    requirement.certainty = Certainty::Certain;
    // A recognised Windows version takes precedence over the package's own description, and the
    // raw condition is used only when the description is empty. For VersionNT64 the minimum
    // version stays empty.
    if (auto windows = windows_version_requirement(condition)) {
      requirement.value = std::move(windows->first);
      requirement.min_windows = std::move(windows->second);
    } else {
      requirement.value =
          description.empty() ? clean_display_text(condition) : truncate_chars(description, 200);
    }
    switch (evaluate_condition(condition, context)) {
      case ConditionValue::True:
        requirement.met = true;
        break;
      case ConditionValue::False:
        requirement.met = false;
        break;
      // An undecided condition leaves met as it was created, so it counts neither as passed nor as
      // failed.
      case ConditionValue::Unknown:
        break;
    }
    Evidence evidence = msi_row_evidence("LaunchCondition", condition);
    evidence.raw = description.empty() ? condition : description;
    requirement.evidence.push_back(std::move(evidence));
    report.deploy->requirements.push_back(std::move(requirement));
  }
}

void add_product_registration(const MsiContext& context, bool merge_module, Report& report) {
  if (merge_module) return;
  auto hidden = context.properties.find("ARPSYSTEMCOMPONENT");
  // Only the exact value "1" hides the product; a missing property or another value still gives an
  // entry.
  if (hidden != context.properties.end() && hidden->second == "1") return;
  auto product = context.properties.find("ProductName");
  const std::string name =
      product == context.properties.end() ? std::string() : clean_display_text(product->second);
  Change change = change_new(ChangeCategory::UninstallEntry, Certainty::Certain,
                             fmt::format("Adds '{}' to Add/Remove Programs", name));
  change.context = context.per_machine ? "for all users" : "for the installing user";
  report_push_change(report, change_with_evidence(std::move(change),
                                                  evidence_from("Windows Installer registers "
                                                                "every installed product "
                                                                "(ARPSYSTEMCOMPONENT not set)")));
}

}  // namespace tarnsight::msi
