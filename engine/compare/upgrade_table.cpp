/*
 * Reads the Upgrade rows out of a report's tables and tells for a given version whether each row's
 * range takes it in. Rows are first collected from the whole report, then narrowed to one upgrade
 * code, then classified. Bounds are kept as text until that last step, so a bound that can't be
 * parsed is reported as such and not mistaken for a missing one. The attribute bits decide whether
 * a bound belongs to its range, both in the test and in the wording.
 */
#include "engine/compare/upgrade_table.h"

#include <cstdint>
#include <variant>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return ascii_iequals(trim_text(a), trim_text(b));
}

std::vector<UpgradeRow> upgrade_rows(const Report& report) {
  std::vector<UpgradeRow> rows;
  for (const auto& tab : report.tabs) {
    for (const auto& block : tab.blocks) {
      const auto* t = std::get_if<Table>(&block.base());
      if (!t || t->title != "Upgrade") continue;
      // The code column is the one a table must have. The others may be missing; their cells then
      // read as empty, which means no bound or no language.
      const auto code = column_index(*t, words::msi::kColumnUpgradeCode);
      if (!code) continue;
      const auto min = column_index(*t, words::msi::kColumnVersionMin),
                 max = column_index(*t, words::msi::kColumnVersionMax),
                 language = column_index(*t, words::msi::kColumnLanguage),
                 attributes = column_index(*t, words::msi::kColumnAttributes);
      for (const auto& row : t->rows) {
        auto cell = [&](std::optional<size_t> i) {
          return std::string(cell_at(row, i).value_or(""));
        };
        UpgradeRow r{cell(code), cell(min), cell(max), cell(language), 0};
        const auto value = parse_decimal_u32(trim_text(cell_at(row, attributes).value_or("")));
        // Attributes that don't parse stay 0: both bounds are then exclusive and the row counts as
        // one that removes.
        if (value) r.attributes = *value;
        rows.push_back(std::move(r));
      }
    }
  }
  return rows;
}

std::vector<UpgradeRow> rows_for_upgrade_code(const std::vector<UpgradeRow>& rows,
                                              std::string_view upgrade_code) {
  std::vector<UpgradeRow> out;
  for (const auto& r : rows) {
    // Bit 2 marks a row that only detects the other product and doesn't remove it.
    if (same_text_ignoring_case(r.upgrade_code, upgrade_code) && !(r.attributes & 2))
      out.push_back(r);
  }
  return out;
}

// The result has one entry for each row in the same order, so callers can use one index for both
// lists.
std::vector<UpgradeRowMatch> classify_upgrade_rows(const MsiVersion& v,
                                                   const std::vector<UpgradeRow>& rows) {
  std::vector<UpgradeRowMatch> out;
  for (const auto& r : rows) {
    UpgradeRowMatch m = UpgradeRowMatch::In;
    const std::string_view min = trim_text(r.version_min), max = trim_text(r.version_max);
    bool decided = false;
    // An empty bound leaves that end open. Bit 0x100 makes the minimum inclusive: with minimum
    // 1.0.0, version 1.0.0 is in when the bit is set and out when it isn't.
    if (!min.empty()) {
      const auto bound = parse_msi_version(min);
      if (!bound) {
        m = UpgradeRowMatch::BadVersion;
        decided = true;
      } else if (v < *bound || (v == *bound && !(r.attributes & 0x100))) {
        m = UpgradeRowMatch::Out;
        decided = true;
      }
    }
    // The maximum is read only if the minimum didn't settle the row, so a version below the
    // minimum is Out even when the maximum can't be parsed. Bit 0x200 makes the maximum inclusive.
    if (!decided && !max.empty()) {
      const auto bound = parse_msi_version(max);
      if (!bound) {
        m = UpgradeRowMatch::BadVersion;
      } else if (v > *bound || (v == *bound && !(r.attributes & 0x200))) {
        m = UpgradeRowMatch::Out;
      }
    }
    out.push_back(m);
  }
  return out;
}

// The words follow the same bits as classify_upgrade_rows, "from" and "up to" for inclusive
// bounds, "above" and "below" for exclusive ones.
std::string describe_version_range(const UpgradeRow& r) {
  const std::string min(trim_text(r.version_min)), max(trim_text(r.version_max));
  const std::string lower = (r.attributes & 0x100) ? "from" : "above";
  const std::string upper = (r.attributes & 0x200) ? "up to" : "below";
  if (!min.empty() && !max.empty())
    return "versions " + lower + " " + min + " " + upper + " " + max;
  if (!min.empty()) return "versions " + lower + " " + min;
  if (!max.empty()) return "versions " + upper + " " + max;
  return "any version";
}

std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text) {
  text = trim_text(text);
  if (text.empty()) return std::nullopt;
  std::vector<uint64_t> parts;
  size_t start = 0;
  // One turn for each part, the last one being the text after the final dot; a trailing dot
  // therefore leaves an empty part and the whole text is refused.
  while (true) {
    const size_t dot = text.find('.', start);
    std::string_view part =
        trim_text(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    const std::optional<uint64_t> value = parse_decimal_u64(part);
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::optional<MsiVersion> parse_msi_version(std::string_view text) {
  const auto parts = parse_dotted_version(text);
  if (!parts) return std::nullopt;
  MsiVersion v{0, 0, 0};
  for (size_t i = 0; i < 3 && i < parts->size(); ++i) v[i] = (*parts)[i];
  return v;
}

}  // namespace tarnsight
