/*
 * Turns the stored file and folder entries into one report tab and into the Changes that describe
 * their effects. A single pass over the files writes a table row per entry, sets temporary helpers
 * apart, and pushes a Change for each notable effect of the others while counting them. The totals
 * become summary Changes after the loop, and the folders follow in a second table. The order of
 * the closing steps matters: the files table is read for the full file list before it is moved
 * into the tab, and the tab is moved into the report last.
 */
#include "families/inno/files_tab.h"

#include <fmt/format.h>

#include <iterator>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/inno/entry_conditions.h"
#include "families/inno/report.h"
#include "families/inno/report_helpers.h"
#include "model/build.h"
#include "model/classify.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight::inno {

namespace {

// Caps the rows shown, not the entries examined: later files still yield Changes, count in the
// totals and reach the full file list.
constexpr size_t kFileRowLimit = 20000;
// The data_index value of a file with no data entry in the setup. Its size and source then come
// from the file entry itself.
constexpr uint32_t kExternalData = 0xFFFFFFFF;

// Builds one Change without pushing it. The evidence is copied in, so a caller can reuse the same
// Evidence for several Changes about one file.
Change file_change(ChangeCategory category, Certainty certainty, std::string summary,
                   const std::string& target, const std::optional<std::string>& condition,
                   const Evidence& evidence) {
  Change c = change_new(category, certainty, summary);
  c.target = target;
  c.condition = condition;
  c.evidence.push_back(evidence);
  return c;
}

// Adds no table when there are no folders. Every folder gets a row, but only one with custom
// permissions gets a Change.
void push_dirs(const SetupData& s, const ReportShared& sh, Report& report, Tab& tab) {
  if (s.directories.empty()) return;
  Table table = table_new("inno-dirs", "[Dirs]",
                          {path_column("Folder"), text_column("Condition"), text_column("Flags"),
                           text_column("Permissions")});
  for (size_t i = 0; i < s.directories.size(); ++i) {
    const DirectoryEntry& d = s.directories[i];
    std::string folder = expand_inno_constants(d.name, sh.context);
    table_push_row(
        table,
        {clean_display_text(folder), describe_entry_conditions(d.conditions), join_flags(d.flags),
         d.permission >= 0 ? fmt::format("custom (entry {})", d.permission) : std::string()});
    // A negative permission means none is set. With -1 the cell is empty and the loop moves on;
    // with 0 the cell reads "custom (entry 0)" and a Change follows.
    if (d.permission < 0) continue;
    auto [condition, certainty] =
        describe_install_condition(s, sh.default_setup_type, d.conditions);
    Evidence e = header_block_evidence(s, fmt::format("[Dirs] entry #{}", i));
    // The evidence keeps the name as stored, while the Change's target is the expanded path.
    e.raw = d.name;
    std::string summary =
        fmt::format("Sets custom permissions on folder {}", last_path_part(folder));
    report_push_change(report, file_change(ChangeCategory::Permissions, certainty,
                                           std::move(summary), folder, condition, e));
  }
  tab.blocks.push_back(std::move(table));
}

}  // namespace

void push_files_tab(const SetupData& s, const ReportShared& sh, Report& report) {
  Tab tab = tab_new("files", "Files");
  Table table = table_new(words::inno::kTableFiles, "[Files]",
                          {path_column(words::inno::kColumnDestination), number_column("Size"),
                           text_column(words::inno::kColumnCondition), text_column("Flags"),
                           mono_column("Data entry")});
  // These three leave out the helpers, which are gathered in their own list and get their own
  // summary Change.
  uint64_t installed = 0;
  uint64_t conditional = 0;
  uint64_t total_size = 0;
  std::vector<std::string> helpers;
  std::vector<SetupFile> past_limit;

  for (size_t i = 0; i < s.files.size(); ++i) {
    const FileEntry& f = s.files[i];
    // Entries of type 1 are given this constant in place of their stored destination, and it is
    // expanded and quoted as evidence like any other.
    const std::string_view raw_dest =
        f.file_type == 1 ? std::string_view("{uninstallexe}") : std::string_view(f.destination);
    const std::string dest = expand_inno_constants(raw_dest, sh.context);
    const bool external = f.data_index == kExternalData;
    // Stays 0 when data_index is neither the external marker nor inside data_entries; the bounds
    // test keeps such an index from being used.
    uint64_t size = 0;
    if (external) {
      size = f.external_size;
    } else if (f.data_index < s.data_entries.size()) {
      size = s.data_entries[f.data_index].file_size;
    }
    if (table.rows.size() < kFileRowLimit) {
      table_push_row(table, {clean_display_text(dest), std::to_string(size),
                             describe_entry_conditions(f.conditions), join_flags(f.flags),
                             external ? "external: " + clean_display_text(f.source)
                                      : std::to_string(f.data_index)});
    } else {
      // Holds the same destination and condition text a row would have shown, so both parts of the
      // full list read alike.
      past_limit.push_back(
          {clean_display_text(dest), describe_entry_conditions(f.conditions), std::nullopt});
    }
    // The prefix is tested on the unexpanded destination, because expansion may replace the
    // constant. Case is ignored, so "{TMP}\a.dll" counts as a helper too. The continue below keeps
    // helpers out of the counts, the size total and the per-file Changes.
    if (f.flags.has(FileFlag::DeleteAfterInstall) ||
        (raw_dest.size() >= 5 && ascii_lower_copy(raw_dest.substr(0, 5)) == "{tmp}")) {
      helpers.push_back(dest);
      continue;
    }
    ++installed;
    auto [condition, certainty] =
        describe_install_condition(s, sh.default_setup_type, f.conditions);
    if (condition) ++conditional;
    Evidence e = header_block_evidence(s, fmt::format("[Files] entry #{}", i));
    e.raw = std::string(raw_dest);
    const std::string_view name = last_path_part(dest);
    const std::optional<std::string> none;
    // A file whose path has no notable kind gets no Change here and shows up only in the summary
    // count.
    if (auto kind = classify_file_path(dest)) {
      report_push_change(report, file_change(kind->first, certainty,
                                             fmt::format("Installs {}: {}", kind->second, name),
                                             dest, condition, e));
    }
    // With both registration flags set, one Change is pushed and the COM server wording wins.
    const bool server = f.flags.has(FileFlag::RegisterServer);
    if (server || f.flags.has(FileFlag::RegisterTypeLib)) {
      report_push_change(
          report, file_change(ChangeCategory::ComRegistration, certainty,
                              fmt::format("{}: {}",
                                          server ? "Registers a COM server (DllRegisterServer)"
                                                 : "Registers a type library",
                                          name),
                              dest, condition, e));
    }
    if (f.flags.has(FileFlag::GacInstall)) {
      report_push_change(
          report, file_change(ChangeCategory::Other, certainty,
                              fmt::format("Installs {} into the .NET global assembly cache", name),
                              dest, none, e));
    }
    if (f.permission >= 0) {
      report_push_change(
          report, file_change(ChangeCategory::Permissions, certainty,
                              fmt::format("Sets custom permissions on {}", name), dest, none, e));
    }
    // The path is lower-cased first, so the search text must stay lower-case. The certainty is
    // fixed at Likely because the replacement depends on the file being in use.
    if (f.flags.has(FileFlag::RestartReplace) &&
        ascii_lower_copy(dest).find("\\system32\\") != std::string::npos) {
      report_push_change(
          report,
          file_change(ChangeCategory::Reboot, Certainty::Likely,
                      fmt::format("May replace {} at the next restart if it is in use", name), dest,
                      none, e));
    }
    total_size += size;
  }
  // Needed only when rows were cut. The list is rebuilt from table columns 0 and 2, destination
  // and condition, so reordering the columns means changing these numbers. The cut entries go
  // after them, which keeps the stored order.
  if (!past_limit.empty()) {
    auto& all = report.deploy_reading.all_files;
    all = setup_files_of(table, 0, 2, std::nullopt);
    all.insert(all.end(), std::make_move_iterator(past_limit.begin()),
               std::make_move_iterator(past_limit.end()));
  }

  // Set only when rows were left out: 20,005 files give 20,000 rows and a total of 20,005.
  if (s.files.size() > table.rows.size()) table.total_rows = s.files.size();
  table.note =
      "Data entries hold the compressed bytes; '{tmp}' rows are extracted to a temporary folder "
      "and deleted after setup.";
  tab.blocks.push_back(std::move(table));

  const Evidence files_evidence = header_block_evidence(s, "[Files] entries");
  // A setup holding nothing but helpers gets no "Installs" Change.
  if (installed != 0) {
    std::optional<std::string> condition;
    if (conditional != 0) {
      condition =
          fmt::format("{} of them depend on tasks, components or Check functions", conditional);
    }
    report_push_change(report,
                       file_change(ChangeCategory::Files, Certainty::Certain,
                                   fmt::format("Installs {} file{} ({})", installed,
                                               installed == 1 ? "" : "s", format_size(total_size)),
                                   sh.install_folder, condition, files_evidence));
  }
  if (!helpers.empty()) {
    std::string target;
    for (const std::string& h : helpers) {
      if (!target.empty()) target += ", ";
      target += last_path_part(h);
    }
    report_push_change(
        report,
        file_change(ChangeCategory::Files, Certainty::Certain,
                    fmt::format("Extracts {} helper file{} to a temporary folder during setup "
                                "(deleted afterwards)",
                                helpers.size(), helpers.size() == 1 ? "" : "s"),
                    target, std::nullopt, files_evidence));
  }
  // Called after the files table is in the tab, so the folders come second, and before the tab is
  // moved away.
  push_dirs(s, sh, report, tab);
  report_push_tab(report, std::move(tab));
}

}  // namespace tarnsight::inno
