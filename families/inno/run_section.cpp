/*
 * Turns the delete and run entries into report tables and Changes. Entries that act during the
 * install give a table row and at least one Change, while uninstall entries give only a row.
 * Constants are expanded for the tables and the Change targets, and the evidence keeps the text as
 * stored. Deletions come first, then the run entries, then the header options on restarting and on
 * closing programs. The header is dereferenced without a test, so it must have been read before
 * this code is called.
 */
#include "families/inno/run_section.h"

#include <fmt/format.h>

#include "base/text.h"
#include "families/inno/entry_conditions.h"
#include "families/inno/report.h"
#include "families/inno/report_helpers.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::inno {

namespace {

void push_deletions(const SetupData& s, const ReportShared& sh, Report& report) {
  if (s.install_deletes.empty() && s.uninstall_deletes.empty()) return;
  Table table = table_new(
      "inno-delete", "[InstallDelete] / [UninstallDelete]",
      {text_column("When"), path_column("Path"), text_column("What"), text_column("Condition")});
  // Counted by index because the evidence names the entry by its zero-based position: the first is
  // "[InstallDelete] entry #0".
  for (size_t i = 0; i < s.install_deletes.size(); ++i) {
    const DeleteEntry& d = s.install_deletes[i];
    const std::string path = expand_inno_constants(d.name, sh.context);
    table_push_row(table, {"before installing", clean_display_text(path), std::string(d.kind),
                           describe_entry_conditions(d.conditions)});
    auto [condition, certainty] =
        describe_install_condition(s, sh.default_setup_type, d.conditions);
    Change c = change_new(ChangeCategory::Files, certainty,
                          fmt::format("Deletes {} before installing", d.kind));
    // The target keeps the expanded path as it is; only the table cell goes through
    // clean_display_text.
    c.target = path;
    c.condition = std::move(condition);
    Evidence e = header_block_evidence(s, fmt::format("[InstallDelete] entry #{}", i));
    e.raw = d.name;
    report_push_change(report, change_with_evidence(std::move(c), std::move(e)));
  }
  // These deletions do not happen during the install, so they get a row and no Change.
  for (const DeleteEntry& d : s.uninstall_deletes) {
    table_push_row(
        table, {"when uninstalling", clean_display_text(expand_inno_constants(d.name, sh.context)),
                std::string(d.kind), describe_entry_conditions(d.conditions)});
  }
  Tab tab = tab_new("delete", "Deletes");
  tab.blocks.push_back(std::move(table));
  report_push_tab(report, std::move(tab));
}

// Adds the entry's table row, one Change for running it and a further Change for each finding of
// classify_command. The index serves only the evidence text.
void push_run_entry(const SetupData& s, const ReportShared& sh, size_t index, const RunEntry& r,
                    Table& table, Report& report) {
  const std::string program = expand_inno_constants(r.filename, sh.context);
  const std::string parameters = expand_inno_constants(r.parameters, sh.context);
  const bool post = r.flags.has(RunFlag::PostInstall);
  table_push_row(table, {post ? "offered after install" : "during install",
                         clean_display_text(program), clean_display_text(parameters),
                         join_flags(r.flags), describe_entry_conditions(r.conditions)});
  auto [condition, certainty] = describe_install_condition(s, sh.default_setup_type, r.conditions);
  Evidence e = header_block_evidence(s, fmt::format("[Run] entry #{}", index));
  e.raw = fmt::format("{} {}", r.filename, r.parameters);
  // Trimming drops the space left over when there are no parameters. The result is copied into a
  // string because the formatted text is a temporary that ends with this statement.
  const std::string command(trim_text(fmt::format("{} {}", program, parameters)));
  // RunAsOriginalUser is tested first, since such an entry runs as the signed-in user even when
  // the install is for all users.
  const std::string_view context =
      r.flags.has(RunFlag::RunAsOriginalUser) ? "runs as the signed-in user"
      : sh.context.all_users                  ? "runs with the setup's administrator rights"
                                              : "runs as the current user";
  // A view into program, such as "tool.exe" for "C:\App\tool.exe", so program must outlive it.
  const std::string_view name = last_path_part(program);
  std::string summary;
  // PostInstall is tested before ShellExec, so an entry with both flags is worded as an offer.
  if (post) {
    const bool unticked = r.flags.has(RunFlag::Unchecked);
    summary = fmt::format("Offers to run {} when setup finishes (checkbox {} by default)", name,
                          unticked ? "unticked" : "ticked");
    // With the box unticked the program runs only if the user ticks it. The changed certainty also
    // applies to the follow-up Changes below.
    if (unticked) certainty = Certainty::Likely;
  } else if (r.flags.has(RunFlag::ShellExec)) {
    summary = fmt::format("Opens {} during install", name);
  } else {
    summary = fmt::format("Runs {} during install", name);
  }
  Change c = change_new(ChangeCategory::RunsCode, certainty, summary);
  c.target = command;
  // The condition and the evidence are copied here, not moved, because the loop below uses them
  // again.
  c.condition = condition;
  report_push_change(report, change_with_evidence(change_with_context(std::move(c), context), e));
  for (auto& [category, text] : classify_command(command)) {
    Change follow = change_new(category, certainty, fmt::format("[Run] command {}", text));
    follow.target = command;
    follow.condition = condition;
    report_push_change(report, change_with_evidence(std::move(follow), e));
  }
}

}  // namespace

void push_delete_and_run_section(const SetupData& s, const ReportShared& sh, Report& report) {
  push_deletions(s, sh, report);

  Table table = table_new("inno-run", "[Run] / [UninstallRun]",
                          {text_column("When"), path_column("Program"), mono_column("Parameters"),
                           text_column("Flags"), text_column("Condition")});
  for (size_t i = 0; i < s.run_entries.size(); ++i) {
    push_run_entry(s, sh, i, s.run_entries[i], table, report);
  }
  for (const RunEntry& r : s.uninstall_run_entries) {
    table_push_row(table, {"when uninstalling",
                           clean_display_text(expand_inno_constants(r.filename, sh.context)),
                           clean_display_text(expand_inno_constants(r.parameters, sh.context)),
                           join_flags(r.flags), describe_entry_conditions(r.conditions)});
  }

  const FlagSet<SetupOption>& options = s.header->options;
  if (options.has(SetupOption::AlwaysRestart)) {
    // The shared header evidence is copied, so that the raw text set here does not show up in
    // other sections.
    Evidence e = sh.header;
    e.raw = "AlwaysRestart=yes";
    report_push_change(
        report, change_with_evidence(
                    reboot_change(Certainty::Certain, "Asks to restart the PC when setup finishes"),
                    std::move(e)));
  }
  // Either option leads to the same single note; force alone picks the detail text, also when both
  // are set.
  const bool force = options.has(SetupOption::ForceCloseApplications);
  if (force || options.has(SetupOption::CloseApplications)) {
    report_push_note(
        report,
        note_with_evidence(
            note_with_detail(
                note_new(NoteLevel::Info, "May close running programs that use files it replaces"),
                force ? "CloseApplications=force: setup closes them without asking when needed "
                        "(Windows Restart Manager)."
                      : "Setup offers to close them (Windows Restart Manager)."),
            sh.header));
  }

  Tab tab = tab_new("run", "Run");
  tab.blocks.push_back(std::move(table));
  report_push_tab(report, std::move(tab));
}

}  // namespace tarnsight::inno
