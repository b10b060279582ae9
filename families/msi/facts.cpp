/*
 * Turns what has been gathered about a package into facts and notes on a Report. The functions
 * read the property map, file list and module table through a const MsiContext, and the summary
 * information from a separate list, so the report is all they change. Property values pass through
 * one lookup that tells absent from empty, and summary values through one search by property
 * number. Values that are missing or of the wrong type mostly yield no fact rather than an error.
 * The merge_module flag switches wording or drops entries that concern an installed product.
 */
#include "families/msi/facts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "families/msi/dirs.h"
#include "families/msi/evidence.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::msi {

namespace {

// Returns a pointer into the context's own map, or null when the property is absent. An empty
// value is still returned, so callers that treat empty as unset must test for it.
const std::string* property(const MsiContext& context, std::string_view name) {
  auto it = context.properties.find(std::string(name));
  return it == context.properties.end() ? nullptr : &it->second;
}

// Null covers three cases: no such property, a value that isn't text, and empty text. Only the
// first entry with this pid is considered, even if a later one would hold usable text.
const std::string* summary_text(const std::vector<SummaryProperty>& summary, uint32_t pid) {
  const SummaryProperty* p = first_summary_property(summary, pid);
  if (!p) return nullptr;
  const auto* text = std::get_if<SummaryText>(&p->value);
  return text && !text->value.empty() ? &text->value : nullptr;
}

void push_property_fact(Report& report, std::string_view label, std::string_view name,
                        const MsiContext& context) {
  if (auto fact = property_fact(label, name, context)) report_push_fact(report, std::move(*fact));
}

void add_targetdir_note(const MsiContext& context, Report& report) {
  // A TARGETDIR set by either route settles the folder, so the note would be misleading. Presence
  // alone counts, whatever the value.
  if (context.dirs.directory_overrides.contains("TARGETDIR") ||
      context.properties.contains("TARGETDIR")) {
    return;
  }
  std::set<std::string> folders;
  // The loop doesn't advance the iterator itself; it relies on the call moving it past each match,
  // and ends when no folder is returned. The set drops duplicates and sorts the folders.
  auto it = context.files.cbegin();
  while (auto folder = find_drive_letter_path(it, context.files.cend())) {
    folders.insert(std::move(*folder));
  }
  if (folders.empty()) return;
  std::string shown;
  size_t count = 0;
  for (const std::string& folder : folders) {
    // At most four folders are shown, the first in sorted order; with six folders, the last two
    // are left out without a mark.
    if (count++ == 4) break;
    if (!shown.empty()) shown += ", ";
    shown += folder;
  }
  Note note = note_new(NoteLevel::Limit,
                       "Some install folders come from TARGETDIR, which is usually set by whoever "
                       "runs the package");
  report_push_note(
      report, note_with_detail(std::move(note),
                               fmt::format("Run by itself, TARGETDIR is the root drive, so these "
                                           "resolve under C:\\ ({}). A bootstrapper (like a WiX "
                                           "bundle) or the command line normally passes the real "
                                           "folder.",
                                           truncate_chars(shown, 300))));
}

}  // namespace

// Reads the same table for two purposes. In a merge module, row 0 describes the module itself; in
// a package, the rows are the modules merged into it. Without a database the result has no rows,
// so a package gets no fact, while a merge module still gets its note.
void add_module_facts(const MsiContext& context, bool merge_module, Report& report) {
  const QueryResult rows =
      context.database ? read_table_rows(*context.database, "ModuleSignature") : QueryResult{};
  if (merge_module) {
    if (!rows.rows.empty()) {
      const std::string id = cell_text(rows, 0, "ModuleID");
      report_push_fact(
          report,
          fact_from_strings("Module", fmt::format("{} {}", id, cell_text(rows, 0, "Version")),
                            msi_row_evidence("ModuleSignature", id)));
    }
    report_push_note(report, note_with_detail(note_new(NoteLevel::Info, "Merge module"),
                                              "A merge module is not installed on its own; it is "
                                              "merged into other MSI packages, which decide its "
                                              "features and conditions."));
    return;
  }
  std::vector<std::string> modules;
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string id = cell_text(rows, row, "ModuleID");
    // The ID is cut at its first dot, so "Runtime.1A2B" with version 1.0 shows as "Runtime 1.0".
    // Without a dot, find gives npos and the whole ID is kept.
    const std::string text = fmt::format("{} {}", std::string_view(id).substr(0, id.find('.')),
                                         cell_text(rows, row, "Version"));
    // Duplicates are judged on the shortened text, so two IDs that differ only after the dot and
    // share a version appear once. Row order is kept.
    if (std::find(modules.begin(), modules.end(), text) == modules.end()) {
      modules.push_back(text);
    }
  }
  if (modules.empty()) return;
  report_push_fact(report,
                   fact_from_strings("Merged modules", fmt::format("{}", fmt::join(modules, ", ")),
                                     evidence_from("MSI ModuleSignature table (modules merged in "
                                                   "when the package was built)")));
}

// The first match wins when a pid is repeated. The pointer refers into the given vector, so it
// must not outlive or survive changes to that vector.
const SummaryProperty* first_summary_property(const std::vector<SummaryProperty>& summary,
                                              uint32_t pid) {
  for (const SummaryProperty& p : summary) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// An absent and an empty property both give no fact, so callers needn't check before asking. The
// evidence names the Property row the value came from.
std::optional<Fact> property_fact(std::string_view label, std::string_view name,
                                  const MsiContext& context) {
  const std::string* value = property(context, name);
  if (!value || value->empty()) return std::nullopt;
  return fact_from_strings(std::string(label), clean_display_text(*value),
                           msi_row_evidence("Property", name));
}

// The TARGETDIR note depends on the package; the one on default installs is added every time,
// because it states the assumptions behind that term.
void add_context_notes(const MsiContext& context, Report& report) {
  add_targetdir_note(context, report);
  report_push_note(report,
                   note_with_detail(note_new(NoteLevel::Info, "How 'default install' is decided"),
                                    "A first-time install on 64-bit Windows 10/11, accepting the "
                                    "setup's default choices, with no command-line properties."));
}

// The install scope is decided by the caller and only reported here; the two properties read below
// serve as its evidence.
void add_product_facts(const MsiContext& context, const std::vector<SummaryProperty>& summary,
                       bool merge_module, std::string_view install_scope, Report& report) {
  push_property_fact(report, words::kFactProduct, "ProductName", context);
  push_property_fact(report, words::kFactVersion, "ProductVersion", context);
  push_property_fact(report, words::kFactPublisher, "Manufacturer", context);

  if (!merge_module) {
    const std::string* all_users = property(context, "ALLUSERS");
    const std::string* per_user = property(context, "MSIINSTALLPERUSER");
    Evidence evidence = msi_row_evidence("Property", "ALLUSERS");
    // The raw text keeps an absent property apart from an empty one: with only ALLUSERS=1 present
    // it reads "ALLUSERS=1 MSIINSTALLPERUSER=(not set)".
    evidence.raw =
        fmt::format("ALLUSERS={} MSIINSTALLPERUSER={}", all_users ? *all_users : "(not set)",
                    per_user ? *per_user : "(not set)");
    report_push_fact(report,
                     fact_from_strs(words::kFactInstallScope, install_scope, std::move(evidence)));
  }

  if (const SummaryProperty* words = first_summary_property(summary, 15)) {
    const auto* value = std::get_if<SummaryInt>(&words->value);
    // Only bit 3 matters, so the other flags may have any value: 10 (binary 1010) yields the fact,
    // 2 (binary 0010) doesn't. A value not stored as an integer is passed over.
    if (value && (value->value & 0x8) != 0) {
      report_push_fact(
          report,
          fact_from_strs("Elevation", "Package declares it does not need elevated privileges",
                         evidence_from("MSI summary information, Word Count bit 3 "
                                       "(0x8)")));
    }
  }

  push_property_fact(report, words::kFactProductCode, "ProductCode", context);
  push_property_fact(report, words::kFactUpgradeCode, "UpgradeCode", context);

  // The same summary property is labelled as a module revision for a merge module and as a package
  // code otherwise.
  if (const SummaryProperty* revision = first_summary_property(summary, 9)) {
    const auto* text = std::get_if<SummaryText>(&revision->value);
    if (text && !text->value.empty()) {
      report_push_fact(
          report, fact_from_strs(
                      merge_module ? std::string_view("Module revision") : words::kFactPackageCode,
                      text->value,
                      evidence_from("MSI summary information, Revision Number "
                                    "(PID 9)")));
    }
  }

  if (const std::string* tmpl = summary_text(summary, 7)) {
    report_push_fact(report,
                     fact_from_strs(words::msi::kFactPlatformLanguages, *tmpl,
                                    evidence_from("MSI summary information, Template (PID 7)")));
  }
  if (const SummaryProperty* created = first_summary_property(summary, 12)) {
    // Only a value held as a date is shown; a text or integer under this pid gives no fact.
    if (const auto* date = std::get_if<SummaryDate>(&created->value)) {
      report_push_fact(report,
                       fact_from_strings("Package created", fmt::format("{} UTC", date->value),
                                         evidence_from("MSI summary information, Create "
                                                       "Time/Date (PID 12)")));
    }
  }

  push_property_fact(report, "Support link", "ARPHELPLINK", context);
  push_property_fact(report, "About link", "ARPURLINFOABOUT", context);
  push_property_fact(report, "Contact", "ARPCONTACT", context);
}

void add_no_remove_note(const MsiContext& context, Report& report) {
  const std::string* no_remove = property(context, "ARPNOREMOVE");
  // Any non-empty value counts as set, so ARPNOREMOVE=0 brings the warning too.
  if (no_remove && !no_remove->empty()) {
    Note note = note_new(NoteLevel::Warn, "Uninstall button disabled");
    note = note_with_detail(std::move(note),
                            "ARPNOREMOVE is set: Settings > Apps will not offer Uninstall for "
                            "this product (msiexec /x still works).");
    report_push_note(
        report, note_with_evidence(std::move(note), msi_row_evidence("Property", "ARPNOREMOVE")));
  }
}

void add_hidden_entry_notes(const MsiContext& context, bool merge_module, bool own_entry,
                            Report& report) {
  const std::string* hidden = property(context, "ARPSYSTEMCOMPONENT");
  // Unlike ARPNOREMOVE, this property must be exactly "1"; the null test has to come before the
  // value is read. Merge modules are left out, as they aren't installed on their own.
  if (merge_module || !hidden || *hidden != "1") return;
  Note note =
      own_entry
          ? note_with_detail(note_new(NoteLevel::Info,
                                      "Standard Add/Remove Programs entry hidden; the package "
                                      "writes its own"),
                             "ARPSYSTEMCOMPONENT=1 hides the entry Windows Installer would "
                             "create; the Registry table writes a replacement Uninstall key (see "
                             "Add/Remove Programs entry).")
          : note_with_detail(note_new(NoteLevel::Warn, "Hidden from Add/Remove Programs"),
                             "ARPSYSTEMCOMPONENT=1 and no replacement Uninstall key: the product "
                             "will not appear in Settings > Apps, so it can't be uninstalled from "
                             "there.");
  report_push_note(report, note_with_evidence(std::move(note),
                                              msi_row_evidence("Property", "ARPSYSTEMCOMPONENT")));
}

}  // namespace tarnsight::msi
