/*
 * Turns the rows of the File table into report changes. One pass over the rows resolves each
 * file's path and install state, pushes a change at once for a path the classifier knows, and adds
 * the file to the totals of its area and, for a .sys file, to the variants of its path. Two later
 * passes turn those collected maps into area and driver changes. The maps are ordered, which makes
 * the order of these changes independent of the row order.
 */
#include "families/msi/file_changes.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <vector>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/evidence.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::msi {

namespace {

// With `whole` false, the area is the prefix plus the next folder, so that each vendor folder is
// counted apart.
struct AreaPrefix {
  std::string_view prefix;
  bool whole;  // the prefix itself is the area
};

// The first match wins, so a longer root must stand before a shorter one that contains it: with
// C:\Windows ahead of C:\Windows\System32, system files would all be counted under C:\Windows.
constexpr std::array<AreaPrefix, 14> kAreaPrefixes = {{
    {"C:\\Program Files (x86)\\Common Files", false},
    {"C:\\Program Files\\Common Files", false},
    {"C:\\Program Files (x86)", false},
    {"C:\\Program Files", false},
    {"C:\\ProgramData", false},
    {"C:\\Windows\\System32", true},
    {"C:\\Windows\\SysWOW64", true},
    {"C:\\Windows", true},
    {"%LocalAppData%\\Programs\\Common", false},
    {"%LocalAppData%\\Programs", false},
    {"%LocalAppData%", false},
    {"%AppData%", false},
    {"C:\\Users\\Public", false},
    {"%UserProfile%", false},
}};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

}  // namespace

std::string file_install_area(std::string_view path) {
  for (const AreaPrefix& area : kAreaPrefixes) {
    const std::string_view prefix = area.prefix;
    // The backslash check keeps a root from matching a longer folder name: C:\WindowsOld\a.dll
    // isn't in C:\Windows, and C:\Program Files doesn't claim paths under C:\Program Files (x86).
    // The comparison is case-sensitive.
    if (path.size() <= prefix.size() || !path.starts_with(prefix) || path[prefix.size()] != '\\') {
      continue;
    }
    if (area.whole) return std::string(prefix);
    const std::string_view rest = path.substr(prefix.size() + 1);
    const size_t cut = rest.find('\\');
    // A file directly in the root has no vendor folder: C:\Program Files\a.exe gives C:\Program
    // Files, while C:\Program Files\Vendor\App\a.exe gives C:\Program Files\Vendor.
    if (cut == std::string_view::npos) return std::string(prefix);
    return fmt::format("{}\\{}", prefix, rest.substr(0, cut));
  }
  const size_t cut = path.rfind('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
}

void add_file_changes(const MsiContext& context, const QueryResult& file_rows, Report& report) {
  std::map<std::string, FileArea> areas;
  std::map<std::string, std::vector<DriverVariant>> drivers;

  for (size_t row = 0; row < file_rows.rows.size(); ++row) {
    const std::string key = cell_text(file_rows, row, "File");
    auto found = context.files.find(key);
    const std::string path = found == context.files.end() ? std::string() : found->second;
    const std::optional<int32_t> size_cell = cell_int(file_rows, row, "FileSize");
    // A null, zero or negative size adds no bytes, but the file itself is still counted.
    const uint64_t size = size_cell && *size_cell >= 1 ? static_cast<uint64_t>(*size_cell) : 0;
    const ComponentWhen when =
        component_install_when(context, cell_text(file_rows, row, "Component_"));

    // Files whose key has no path in the context share the area with the empty name.
    FileArea& area = areas[file_install_area(path)];
    if (area.example.empty()) area.example = path;
    switch (when.installs) {
      case ConditionValue::True:
        ++area.installed;
        // Bytes are summed for files certain to install, so the size in the title doesn't include
        // conditional ones.
        area.installed_bytes += size;
        break;
      case ConditionValue::False:
        ++area.left_out;
        break;
      case ConditionValue::Unknown:
        ++area.conditional;
        break;
    }

    if (auto classified = classify_file_path(path)) {
      // A conditional file still gets its change, with the condition attached; one that a default
      // install leaves out shows up only in its area's count.
      if (classified->first != ChangeCategory::Shortcut && when.installs != ConditionValue::False) {
        Change change =
            change_new(classified->first, Certainty::Certain,
                       fmt::format("Installs {}: {}", classified->second, file_name_of(path)));
        change.target = path;
        change.condition = when.text;
        report_push_change(report,
                           change_with_evidence(std::move(change), msi_row_evidence("File", key)));
      }
    }

    if (ascii_lower_copy(path).ends_with(".sys")) {
      // Several File rows can share one target path, for example one per processor type, so they
      // are grouped to give at most one driver change.
      drivers[path].push_back(DriverVariant{key, when.text, when.installs});
    }
  }

  for (const auto& [name, area] : areas) {
    // An area in which every file is left out gets no change.
    if (area.installed + area.conditional == 0) continue;
    Change change = change_new(
        ChangeCategory::Files, Certainty::Certain,
        fmt::format("Installs {} file{} ({}) into {}", area.installed,
                    area.installed == 1 ? "" : "s", format_size(area.installed_bytes), name));
    change.target = name;
    // The evidence counts all rows of the area, including those left out, so it can exceed the
    // number in the title.
    Evidence evidence = evidence_from_owned(
        fmt::format("MSI File table: {} rows resolved through Component and Directory",
                    area.installed + area.conditional + area.left_out));
    evidence.raw = area.example;
    evidence.table = "File";
    change = change_with_evidence(std::move(change), std::move(evidence));
    std::vector<std::string> lines;
    if (area.conditional != 0) {
      lines.push_back(fmt::format("{} more depend on install-time conditions", area.conditional));
    }
    if (area.left_out != 0) {
      lines.push_back(fmt::format(
          "{} more are in optional or non-matching parts, left out of a default install",
          area.left_out));
    }
    if (!lines.empty()) change.condition = join_lines(lines);
    if (ascii_lower_copy(name).starts_with("c:\\windows")) change.context = "system folder";
    report_push_change(report, std::move(change));
  }

  for (const auto& [path, variants] : drivers) {
    if (ascii_lower_copy(path).find("\\system32\\drivers\\") != std::string::npos) continue;
    const DriverVariant* chosen = nullptr;
    // A variant that installs by default is preferred over one whose condition is unknown; within
    // each state the earliest File row wins. When every variant is left out, nothing is chosen and
    // the path is skipped.
    for (const ConditionValue wanted : {ConditionValue::True, ConditionValue::Unknown}) {
      for (const DriverVariant& v : variants) {
        if (v.installs == wanted) {
          chosen = &v;
          break;
        }
      }
      if (chosen) break;
    }
    if (!chosen) continue;
    Change change = change_new(ChangeCategory::Driver, Certainty::Likely,
                               fmt::format("Installs driver file {}", file_name_of(path)));
    change.target = path;
    change = change_with_evidence(std::move(change), msi_row_evidence("File", chosen->file));
    change.context = "a .sys file; it is loaded only once a service or INF registers it";
    // With two variants, one true and one false, the text reads "2 conditional variants; this one
    // installs by default". A single variant, or one chosen as unknown, shows its own condition
    // instead.
    if (variants.size() >= 2 && chosen->installs == ConditionValue::True) {
      change.condition =
          fmt::format("{} conditional variants; this one installs by default", variants.size());
    } else {
      change.condition = chosen->when;
    }
    report_push_change(report, std::move(change));
  }
}

}  // namespace tarnsight::msi
