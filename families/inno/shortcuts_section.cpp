/*
 * Reports what the installer's icon and INI entries would create. Each icon entry yields a table
 * row and a Change, both built from the same expanded path and target, while the INI entries yield
 * rows and a single counted Change. Changes go to the report as the lists are walked, and the tab
 * follows once its tables are complete.
 */
#include "families/inno/shortcuts_section.h"

#include <fmt/format.h>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/inno/entry_conditions.h"
#include "families/inno/report.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::inno {

namespace {

// The expanded name with ".lnk" added unless it already ends ".lnk" or ".url".
std::string shortcut_path(std::string name) {
  // The length test keeps size() - 4 from wrapping around on short names. "App" becomes "App.lnk",
  // while "Docs.URL" is returned with its own capitals, since only the copy used for comparing is
  // lowercased.
  if (name.size() >= 4) {
    const std::string end = ascii_lower_copy(std::string_view(name).substr(name.size() - 4));
    if (end == ".lnk" || end == ".url") return name;
  }
  return name + ".lnk";
}

}  // namespace

void push_shortcuts_section(const SetupData& s, const ReportShared& sh, Report& report) {
  Tab tab = tab_new("shortcuts", "Shortcuts");
  Table icons = table_new("inno-icons", "[Icons]",
                          {path_column("Shortcut"), path_column("Target"),
                           mono_column("Parameters"), text_column("Condition")});
  for (size_t i = 0; i < s.icons.size(); ++i) {
    const IconEntry& icon = s.icons[i];
    const std::string name = expand_inno_constants(icon.name, sh.context);
    const std::string path = shortcut_path(name);
    const std::string target = expand_inno_constants(icon.filename, sh.context);
    table_push_row(icons, {clean_display_text(path), clean_display_text(target),
                           clean_display_text(expand_inno_constants(icon.parameters, sh.context)),
                           describe_entry_conditions(icon.conditions)});
    // Besides the wording, this gives the certainty of the Change, which takes the default setup
    // type into account. The table row uses the plain description of the conditions instead.
    auto [condition, certainty] =
        describe_install_condition(s, sh.default_setup_type, icon.conditions);
    // Classified by the path with its extension, not by the bare name. Without a match the entry
    // counts as an ordinary shortcut.
    const auto classified = classify_file_path(path);
    const ChangeCategory category = classified ? classified->first : ChangeCategory::Shortcut;
    // Taken from the name before ".lnk" was added, so the summary shows "App" where the target
    // shows "App.lnk".
    const std::string_view shown = last_path_part(name);
    const std::string summary =
        category == ChangeCategory::StartsAtSignIn
            ? fmt::format("Adds a Startup-folder shortcut: {}", shown)
            : fmt::format("Creates {} '{}'", classified ? classified->second : "shortcut", shown);
    Change c = change_new(category, certainty, summary);
    c.target = fmt::format("{} \u2192 {}", path, target);
    c.condition = std::move(condition);
    Evidence e = header_block_evidence(s, fmt::format("[Icons] entry #{}", i));
    // The raw evidence keeps the name as stored, with its constants unexpanded, so it can be
    // matched to the entry numbered from 0.
    e.raw = icon.name;
    report_push_change(report, change_with_evidence(std::move(c), std::move(e)));
  }
  tab.blocks.push_back(std::move(icons));

  if (!s.ini_entries.empty()) {
    Table ini = table_new("inno-ini", "[INI]",
                          {path_column("File"), mono_column("Section"), mono_column("Key"),
                           mono_column("Value"), text_column("Condition")});
    // File and value have their constants expanded, but section and key are shown as stored. The
    // value is cut to 300 characters last, after expansion and cleaning, so the limit applies to
    // what is displayed.
    for (const IniEntry& entry : s.ini_entries) {
      table_push_row(
          ini,
          {clean_display_text(expand_inno_constants(entry.filename, sh.context)),
           clean_display_text(entry.section), clean_display_text(entry.key),
           truncate_chars(clean_display_text(expand_inno_constants(entry.value, sh.context)), 300),
           describe_entry_conditions(entry.conditions)});
    }
    const size_t n = s.ini_entries.size();
    Change c = change_new(ChangeCategory::Files, Certainty::Certain,
                          fmt::format("Writes {} INI setting{}", n, n == 1 ? "" : "s"));
    report_push_change(
        report, change_with_evidence(std::move(c), header_block_evidence(s, "[INI] entries")));
    tab.blocks.push_back(std::move(ini));
  }
  report_push_tab(report, std::move(tab));
}

}  // namespace tarnsight::inno
