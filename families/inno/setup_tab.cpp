/*
 * Turns parsed setup data into one report tab of facts and tables. push_setup_tab places the facts
 * from header_facts first, then adds a table for each of the task, component, type and language
 * lists that has entries, with task_default and task_condition filling two of the task columns.
 * The setup data is only read, and the report changes once, at the end, when the finished tab goes
 * in. The header must have been read before the call, because header_facts dereferences it without
 * testing it.
 */
#include "families/inno/setup_tab.h"

#include <fmt/format.h>

#include "base/text.h"
#include "families/inno/report_helpers.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::inno {

namespace {

// Requires s.header to hold a value. All facts share the evidence e, and they appear in the order
// of the calls below, so moving a call moves its row.
std::vector<Fact> header_facts(const SetupData& s, const Evidence& e) {
  const SetupHeader& h = *s.header;
  std::vector<Fact> facts;
  auto add = [&](std::string_view label, std::string value) {
    add_fact_if_set(facts, e, label, std::move(value));
  };
  // Zero is treated as "not given": an UninstallDisplaySize of 0 adds no fact, while 2048 is shown
  // as "2048".
  auto add_number = [&](std::string_view label, uint64_t n) {
    if (n != 0) add(label, std::to_string(n));
  };
  add("AppName", h.app_name);
  add("AppVerName", h.app_versioned_name);
  add("AppVersion", h.app_version);
  add("AppId", h.app_id);
  add("AppPublisher", h.app_publisher);
  add("AppCopyright", h.app_copyright);
  add("AppPublisherURL", h.app_publisher_url);
  add("AppSupportURL", h.app_support_url);
  add("AppUpdatesURL", h.app_updates_url);
  add("AppContact", h.app_contact);
  add("AppComments", h.app_comments);
  add("DefaultDirName", h.default_dir_name);
  add("DefaultGroupName", h.default_group_name);
  add("OutputBaseFilename", h.base_filename);
  add("UninstallDisplayName", h.uninstall_display_name);
  add("UninstallDisplayIcon", h.uninstall_display_icon);
  add("UninstallFilesDir", h.uninstall_files_dir);
  add("AppMutex", h.app_mutex);
  add("SetupMutex", h.setup_mutex);
  add("CloseApplicationsFilter", h.close_applications_filter);
  add("Uninstallable", h.uninstallable);
  add("CreateUninstallRegKey", h.create_uninstall_registry_key);
  add("ChangesEnvironment", h.changes_environment);
  add("ChangesAssociations", h.changes_associations);
  add("ArchitecturesAllowed", h.architectures_allowed);
  add("ArchitecturesInstallIn64BitMode", h.architectures_install_in_64bit_mode);
  add("PrivilegesRequired", h.privileges_required);
  add("PrivilegesRequiredOverridesAllowed",
      join_flags(h.privileges_required_overrides_allowed, " "));
  add("Compression", h.compression);
  add("MinVersion (NT)", h.min_version);
  add("DisableDirPage", h.disable_dir_page);
  add("DisableProgramGroupPage", h.disable_program_group_page);
  add_number("UninstallDisplaySize", h.uninstall_display_size);
  add_number("ExtraDiskSpaceRequired", h.extra_disk_space_required);
  // Licence and compiled code are shown by size alone, and a size of zero leaves the fact out.
  if (h.license_size != 0) add("Licence text", fmt::format("{} bytes", h.license_size));
  if (!h.compiled_code.empty()) add("[Code] size", fmt::format("{} bytes", h.compiled_code.size()));
  add("Options", join_flags(h.options, ", "));
  add("Setup data version", s.version.text);
  // This text is never empty, because a list without entries still prints as 0. Directories,
  // delete entries and uninstall run entries are not part of the counts.
  add("Entry counts",
      fmt::format("{} files, {} data entries, {} registry, {} shortcuts, {} INI, {} run, {} tasks, "
                  "{} components",
                  s.files.size(), s.data_entries.size(), s.registry_entries.size(), s.icons.size(),
                  s.ini_entries.size(), s.run_entries.size(), s.tasks.size(), s.components.size()));
  return facts;
}

// Unchecked is tested before CheckedOnce, so a task that carries both flags reads "unchecked". A
// task with neither flag is ticked by default.
std::string task_default(const TaskEntry& t) {
  if (t.flags.has(TaskFlag::Unchecked)) return "unchecked";
  if (t.flags.has(TaskFlag::CheckedOnce)) return "checked (first install only)";
  return "checked";
}

// Joins the two conditions with "; " only when both are present. Components "main" with check
// "IsNew" gives "Components: main; Check: IsNew", and a task with neither gives an empty cell.
std::string task_condition(const TaskEntry& t) {
  std::string out;
  if (!t.components.empty()) out = "Components: " + t.components;
  if (!t.check.empty()) {
    if (!out.empty()) out += "; ";
    out += "Check: " + t.check;
  }
  return out;
}

}  // namespace

void push_setup_tab(const SetupData& s, const ReportShared& sh, Report& report) {
  // Messages are expanded before the cleaning, so text that a custom message brings in is cleaned
  // too. The reverse order would let it reach the table as stored.
  auto description = [&](const std::string& stored) {
    return clean_display_text(expand_custom_messages(stored, sh.context));
  };
  Tab tab = tab_new("setup", "Setup");
  tab.blocks.push_back(BlockFacts{"[Setup]", header_facts(s, sh.header)});
  if (!s.tasks.empty()) {
    Table t = table_new(
        words::inno::kTableTasks, "[Tasks] (wizard checkboxes)",
        {mono_column(words::inno::kColumnName), text_column(words::inno::kColumnDescription),
         text_column(words::inno::kColumnDefault), text_column(words::inno::kColumnCondition)});
    for (const TaskEntry& e : s.tasks) {
      table_push_row(t, {e.name, description(e.description), task_default(e), task_condition(e)});
    }
    tab.blocks.push_back(std::move(t));
  }
  if (!s.components.empty()) {
    Table t = table_new(
        words::inno::kTableComponents, "[Components]",
        {mono_column(words::inno::kColumnName), text_column(words::inno::kColumnDescription),
         mono_column(words::inno::kColumnInTypes), text_column(words::inno::kColumnFlags),
         text_column(words::inno::kColumnCheck)});
    for (const ComponentEntry& e : s.components) {
      table_push_row(t,
                     {e.name, description(e.description), e.types, join_flags(e.flags), e.check});
    }
    tab.blocks.push_back(std::move(t));
  }
  if (!s.types.empty()) {
    Table t = table_new(
        words::inno::kTableTypes, "[Types]",
        {mono_column(words::inno::kColumnName), text_column(words::inno::kColumnDescription),
         text_column(words::inno::kColumnKind)});
    for (const TypeEntry& e : s.types) {
      // Both arms must be std::string for the conditional to compile as intended, hence the
      // explicit conversion of the string_view.
      table_push_row(
          t, {e.name, description(e.description),
              e.is_custom ? fmt::format("{} (custom)", e.setup_type) : std::string(e.setup_type)});
    }
    tab.blocks.push_back(std::move(t));
  }
  if (!s.languages.empty()) {
    Table t = table_new("inno-languages", "[Languages]",
                        {mono_column("Name"), text_column("Language"), mono_column("LCID")});
    for (const LanguageEntry& e : s.languages) {
      // Padded to at least four hex digits: language id 1033 prints as 0x0409.
      table_push_row(t, {e.name, e.language_name, fmt::format("0x{:04X}", e.language_id)});
    }
    tab.blocks.push_back(std::move(t));
  }
  // Inserting at the front makes this the first tab whatever was pushed earlier; a later insert at
  // the front would displace it.
  report.tabs.insert(report.tabs.begin(), std::move(tab));
}

}  // namespace tarnsight::inno
