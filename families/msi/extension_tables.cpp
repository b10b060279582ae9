/*
 * Turns rows of extension tables into report changes, with one reader function per kind of table.
 * read_extension_tables runs the readers over the same context, custom action rows, sequences and
 * report; a reader fetches its table, does nothing when it has no rows, and otherwise pushes
 * changes with a target and evidence. Except for folder trees, a reader asks scheduling_status
 * whether the action that applies its table runs, and scheduling_note turns a negative answer into
 * the condition of the changes. When there is no such note, the firewall and internet shortcut
 * readers fall back to a condition of the row or its component. The readers keep no state, so none
 * depends on another having run.
 */
#include "families/msi/extension_tables.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/custom_actions.h"
#include "families/msi/evidence.h"
#include "families/msi/system_tables.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::msi {

namespace {

// The name of the result's first column: the row key of some extension tables.
std::string first_column(const QueryResult& rows, std::string_view fallback = {}) {
  // The empty result of read_first_existing_table has no columns, so front() may be called only
  // after this test.
  return rows.columns.empty() ? std::string(fallback) : rows.columns.front().name;
}

// A Component_ cell that is empty or names an unknown component gives no condition; the lookup
// comes first so that component_install_when is asked only about components in the context.
std::optional<std::string> component_condition(const MsiContext& context,
                                               const std::string& component) {
  if (!context.components.count(component)) return std::nullopt;
  return component_install_when(context, component).text;
}

// The condition has to be set before the change is moved into change_with_evidence. Passing
// nullopt clears it, which presents the change as unconditional.
void push(Report& report, Change change, Evidence evidence, std::optional<std::string> condition) {
  change.condition = std::move(condition);
  report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
}

std::string folder_of(const MsiContext& context, const std::string& key) {
  return resolve_directory(context.dirs, key);
}

// Describes a rule by its program if it has one, else by its port, else as all traffic, so a row
// with both a program and a port is worded by the program alone. The target holds the direction,
// the remote addresses and the network profiles.
void read_wix_firewall(const MsiContext& context, const QueryResult& custom_actions,
                       const SequenceTables& sequences, Report& report) {
  // The name of the table that was found is kept, because the evidence must cite that one and not
  // the whole list of candidates.
  const auto [rows, table] = read_first_existing_table(
      *context.database, {"Wix4FirewallException", "WixFirewallException", "Wix5FirewallException",
                          "Wix6FirewallException"});
  if (rows.rows.empty()) return;
  const auto note = scheduling_note(
      scheduling_status(
          custom_actions, sequences, context,
          {"SchedFirewallExceptionsInstall", "Wix4SchedFirewallExceptionsInstall",
           "Wix5SchedFirewallExceptionsInstall", "Wix6SchedFirewallExceptionsInstall"}),
      "firewall rules");
  // The key column is taken by position, so the reader doesn't depend on the candidate tables
  // giving it the same name.
  const std::string key_column = first_column(rows);
  const FormatScope scope = context.format_scope();
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    std::string what;
    const std::string program = cell_text(rows, i, "Program");
    const std::string port = cell_text(rows, i, "Port");
    if (!program.empty()) {
      what = fmt::format("program {}", expand_formatted(scope, program));
    } else if (!port.empty()) {
      // 6 and 17 are the IP protocol numbers of TCP and UDP. An empty cell matches neither, so
      // port 8080 with no protocol reads "port 8080 (any protocol)".
      const std::optional<int32_t> protocol = cell_int(rows, i, "Protocol");
      what = fmt::format("port {} ({})", port,
                         protocol == 6    ? "TCP"
                         : protocol == 17 ? "UDP"
                                          : "any protocol");
    } else {
      what = "all traffic";
    }
    // An empty Direction cell compares unequal to 2, so such a rule is reported as inbound.
    const bool outbound = cell_int(rows, i, "Direction") == 2;
    const std::string remote = cell_text(rows, i, "RemoteAddresses");
    const std::string profile = cell_text(rows, i, "Profile");
    std::string where = fmt::format("{} {}", outbound ? "outbound" : "inbound",
                                    firewall_scope_text(outbound, remote));
    // The profile part is added only when the cell yields one: "inbound from any address" becomes
    // "inbound from any address, on domain networks only" for profile 1.
    if (auto profiles = firewall_profiles_text(profile)) {
      where = fmt::format("{}, {}", where, *profiles);
    }
    Change change = change_new(
        ChangeCategory::Firewall, Certainty::Certain,
        fmt::format("Adds firewall exception '{}' for {}", cell_text(rows, i, "Name"), what));
    change.target = std::move(where);
    Evidence evidence = msi_row_evidence(table, cell_text(rows, i, key_column));
    // The raw cells are kept beside the readable wording, so the evidence still shows values that
    // the target text rephrases.
    evidence.raw = fmt::format("RemoteAddresses={}; Profile={}", remote, profile);
    // The note on scheduling outranks the component's condition: if the action that applies the
    // rules doesn't run, whether the component is installed no longer decides the outcome.
    push(report, std::move(change), std::move(evidence),
         note ? note : component_condition(context, cell_text(rows, i, "Component_")));
  }
}

// Works like read_wix_firewall, but these rows also carry an action, may apply to either
// direction, and have a condition of their own in place of a component.
void read_ai_firewall(const MsiContext& context, const QueryResult& custom_actions,
                      const SequenceTables& sequences, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "AI_FirewallException");
  if (rows.rows.empty()) return;
  const auto note = scheduling_note(
      scheduling_status(custom_actions, sequences, context, {"OnFwInstall", "OnFwConfig"}),
      "firewall rules");
  const FormatScope scope = context.format_scope();
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    // The cell stays optional so that an empty one, like a value other than 1 or 2, falls through
    // to "either direction".
    const std::optional<int32_t> direction_value = cell_int(rows, i, "Direction");
    const std::string_view direction = direction_value == 2   ? "outbound"
                                       : direction_value == 1 ? "inbound"
                                                              : "either direction";
    // Only an explicit 0 blocks. An empty Action cell doesn't equal 0 and is worded as "Allows".
    const std::string_view verb = cell_int(rows, i, "Action") == 0 ? "Blocks" : "Allows";
    std::string what;
    const std::string app = cell_text(rows, i, "AppPath");
    const std::string port = cell_text(rows, i, "Port");
    if (!app.empty()) {
      what = fmt::format("program {}", expand_formatted(scope, app));
    } else if (!port.empty() && port != "*") {
      // Protocol is printed as the table's text here, not mapped from a number as in
      // read_wix_firewall. A port of "*" doesn't get this far and counts as all traffic.
      what = fmt::format("port {} ({})", port, cell_text(rows, i, "Protocol"));
    } else {
      what = "all traffic";
    }
    const std::string scope_cell = cell_text(rows, i, "Scope");
    const std::string profiles_cell = cell_text(rows, i, "Profiles");
    // A rule for either direction shares the inbound wording, "from ...", since only "outbound"
    // selects "to ...".
    std::string where = firewall_scope_text(direction == "outbound", scope_cell);
    if (auto profiles = firewall_profiles_text(profiles_cell)) {
      where = fmt::format("{}, {}", where, *profiles);
    }
    Change change = change_new(ChangeCategory::Firewall, Certainty::Certain,
                               fmt::format("{} {} traffic for {} ('{}')", verb, direction, what,
                                           cell_text(rows, i, "DisplayName")));
    change.target = std::move(where);
    Evidence evidence =
        msi_row_evidence("AI_FirewallException", cell_text(rows, i, "FirewallException"));
    evidence.raw = fmt::format("Scope={}; Profiles={}", scope_cell, profiles_cell);
    // The row's own condition is looked at only when there is no scheduling note. A blank
    // condition or the constant "1" is true at any time, so neither is shown as a restriction.
    std::optional<std::string> condition = note;
    if (!condition) {
      const std::string text = cell_text(rows, i, "Condition");
      const std::string_view trimmed = trim_text(text);
      if (!trimmed.empty() && trimmed != "1") condition = describe_condition(context, text);
    }
    push(report, std::move(change), std::move(evidence), std::move(condition));
  }
}

// Pushes one change per row. The rows have no component fallback, so without a scheduling note the
// edit is reported as unconditional.
void read_ai_text_edits(const MsiContext& context, const QueryResult& custom_actions,
                        const SequenceTables& sequences, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "AI_TxtUpdateSet");
  if (rows.rows.empty()) return;
  const auto note =
      scheduling_note(scheduling_status(custom_actions, sequences, context,
                                        {"OnTxtUpdaterInstall", "OnTxtUpdaterConfig"}),
                      "text edits");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    // An MSI file name cell can hold a short and a long name joined by a bar; the title and the
    // target both use the one name returned here, so they agree.
    const std::string file = msi_long_name(cell_text(rows, i, "FileName"));
    const std::string folder = folder_of(context, cell_text(rows, i, "Directory"));
    Change change = change_new(ChangeCategory::Files, Certainty::Certain,
                               fmt::format("Edits text file {} (find and replace)", file));
    change.target = fmt::format("{}\\{}", folder, file);
    push(report, std::move(change), msi_row_evidence("AI_TxtUpdateSet", cell_text(rows, i, "Key")),
         note);
  }
}

// Follows the same steps as read_ai_text_edits, except that the folder comes from DirProperty,
// whose value is resolved as a Directory id.
void read_ai_xml(const MsiContext& context, const QueryResult& custom_actions,
                 const SequenceTables& sequences, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "AI_XmlFile");
  if (rows.rows.empty()) return;
  const auto note = scheduling_note(
      scheduling_status(custom_actions, sequences, context, {"OnXmlInstall", "OnXmlConfig"}),
      "XML edits");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string folder = folder_of(context, cell_text(rows, i, "DirProperty"));
    const std::string file = msi_long_name(cell_text(rows, i, "FileName"));
    Change change = change_new(ChangeCategory::Files, Certainty::Certain,
                               fmt::format("Writes XML file {}", file));
    change.target = fmt::format("{}\\{}", folder, file);
    push(report, std::move(change), msi_row_evidence("AI_XmlFile", cell_text(rows, i, "XmlFile")),
         note);
  }
}

// Reports one account change per row, with the raw attribute bits attached as context so that
// flags the title doesn't mention can still be read.
void read_users(const MsiContext& context, const QueryResult& custom_actions,
                const SequenceTables& sequences, Report& report) {
  const auto [rows, table] = read_first_existing_table(*context.database, {"Wix4User", "User"});
  if (rows.rows.empty()) return;
  // A User table without a Domain column belongs to something else.
  if (table == "User" && !find_column_index(rows.columns, "Domain")) return;
  const auto note = scheduling_note(scheduling_status(custom_actions, sequences, context,
                                                      {"ConfigureUsers", "Wix4ConfigureUsers"}),
                                    "user accounts");
  const std::string key_column = first_column(rows, "User");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    // An empty Attributes cell counts as no bits set, which words the row as creating an account.
    // With 0x200 set, alone or among others such as 0x201, the row is worded as changing an
    // existing one.
    const int32_t attributes = cell_int(rows, i, "Attributes").value_or(0);
    const std::string name = cell_text(rows, i, "Name");
    Change change = change_new(ChangeCategory::UserAccount, Certainty::Certain,
                               (attributes & 0x200)
                                   ? fmt::format("Changes the existing user account '{}'", name)
                                   : fmt::format("Creates user account '{}'", name));
    change.target = fmt::format("{}\\{}", cell_text(rows, i, "Domain"), name);
    // The cast makes a negative cell print as its 32-bit pattern: -1 gives 0xFFFFFFFF and not a
    // signed number.
    change = change_with_context(std::move(change), fmt::format("WiX Util user attributes 0x{:X}",
                                                                static_cast<uint32_t>(attributes)));
    push(report, std::move(change), msi_row_evidence(table, cell_text(rows, i, key_column)), note);
  }
}

// Puts the object in the title and the account with its permission in the target, so several rows
// for one object stay distinguishable.
void read_secure_objects(const MsiContext& context, const QueryResult& custom_actions,
                         const SequenceTables& sequences, Report& report) {
  const auto [rows, table] =
      read_first_existing_table(*context.database, {"Wix4SecureObject", "SecureObjects"});
  if (rows.rows.empty()) return;
  const auto note =
      scheduling_note(scheduling_status(custom_actions, sequences, context,
                                        {"SchedSecureObjects", "Wix4SchedSecureObjects"}),
                      "permissions");
  const FormatScope scope = context.format_scope();
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string object = cell_text(rows, i, "SecureObject");
    // The User cell may hold a property reference, so it is expanded before account_display_name
    // sees it; in the other order the lookup would get the bracketed text.
    const std::string account =
        account_display_name(expand_formatted(scope, cell_text(rows, i, "User")));
    // Access masks can use the top bit, which a signed 32-bit cell stores as a negative number;
    // the cast keeps the bits unchanged. An empty cell is passed on as 0.
    const std::string_view permission =
        permission_text(static_cast<uint32_t>(cell_int(rows, i, "Permission").value_or(0)));
    Change change = change_new(
        ChangeCategory::Permissions, Certainty::Certain,
        fmt::format("Changes permissions on {} '{}'", cell_text(rows, i, "Table"), object));
    change.target = fmt::format("{}: {}", account, permission);
    push(report, std::move(change), msi_row_evidence(table, object), note);
  }
}

// Takes no scheduling data, unlike the other readers, and pushes its changes without a condition.
// With no table found the result has no rows, so the loop doesn't run and the empty key column is
// not used.
void read_folder_trees(const MsiContext& context, Report& report) {
  const auto [rows, table] =
      read_first_existing_table(*context.database, {"Wix4RemoveFolderEx", "WixRemoveFolderEx"});
  const std::string key_column = first_column(rows);
  const FormatScope scope = context.format_scope();
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::optional<int32_t> mode = cell_int(rows, i, "InstallMode");
    // Bit 0 of InstallMode selects rows that act during install: 1 and 3 pass, while 2 and an
    // empty cell are passed over.
    if (!mode || (*mode & 1) == 0) continue;
    const std::string prop = cell_text(rows, i, "Property");
    const auto value = context.properties.find(prop);
    Change change = change_new(ChangeCategory::Files, Certainty::Certain,
                               "Deletes a whole folder tree during install");
    // A property with no known value can't be turned into a path, so its bracketed name is shown
    // instead: a row for MYDIR gives "[MYDIR]".
    change.target = value != context.properties.end() ? expand_formatted(scope, value->second)
                                                      : fmt::format("[{}]", prop);
    push(report, std::move(change), msi_row_evidence(table, cell_text(rows, i, key_column)),
         std::nullopt);
  }
}

// Reports the whole table as a single change with a count, not one change per row: one row gives
// "1 change", three rows give "3 changes".
void read_wix_xml(const MsiContext& context, const QueryResult& custom_actions,
                  const SequenceTables& sequences, Report& report) {
  const auto [rows, table] =
      read_first_existing_table(*context.database, {"Wix4XmlFile", "XmlFile"});
  if (rows.rows.empty()) return;
  // The unprefixed name could belong to an unrelated table, so it is accepted only with the
  // ElementPath column; the Wix4 name needs no such test.
  if (table == "XmlFile" && !find_column_index(rows.columns, "ElementPath")) return;
  const auto note = scheduling_note(
      scheduling_status(custom_actions, sequences, context, {"SchedXmlFile", "Wix4SchedXmlFile"}),
      "XML edits");
  const size_t n = rows.rows.size();
  Change change = change_new(ChangeCategory::Files, Certainty::Certain,
                             fmt::format("Edits XML files ({} change{})", n, n == 1 ? "" : "s"));
  Evidence evidence = evidence_from(fmt::format("MSI {} table", table));
  evidence.table = table;  // the whole table: no row
  push(report, std::move(change), std::move(evidence), note);
}

// Name and Target are expanded before use, so the path that is classified and shown holds values
// and not property references.
void read_internet_shortcuts(const MsiContext& context, const QueryResult& custom_actions,
                             const SequenceTables& sequences, Report& report) {
  const auto [rows, table] =
      read_first_existing_table(*context.database, {"Wix4InternetShortcut", "WixInternetShortcut"});
  if (rows.rows.empty()) return;
  const auto note = scheduling_note(
      scheduling_status(custom_actions, sequences, context,
                        {"WixSchedInternetShortcuts", "Wix4SchedInternetShortcuts"}),
      "internet shortcuts");
  const std::string key_column = first_column(rows);
  const FormatScope scope = context.format_scope();
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string folder = folder_of(context, cell_text(rows, i, "Directory_"));
    const std::string name = expand_formatted(scope, cell_text(rows, i, "Name"));
    const std::string path = fmt::format("{}\\{}", folder, name);
    const std::string url = expand_formatted(scope, cell_text(rows, i, "Target"));
    ChangeCategory category = ChangeCategory::Shortcut;
    std::string kind = "shortcut";
    // A path that classify_file_path recognises takes its category and wording from there;
    // otherwise the change stays a plain shortcut.
    if (auto classified = classify_file_path(path)) {
      category = classified->first;
      kind = std::move(classified->second);
    }
    Change change = change_new(category, Certainty::Certain,
                               fmt::format("Creates internet {} '{}'", kind, name));
    change.target = fmt::format("{} \u2192 {}", path, url);
    // As for WiX firewall rules, the scheduling note takes precedence and the component's
    // condition is used only without one.
    push(report, std::move(change), msi_row_evidence(table, cell_text(rows, i, key_column)),
         note ? note : component_condition(context, cell_text(rows, i, "Component_")));
  }
}

}  // namespace

// The order of the names is the order of preference, and the search ends at the first table that
// exists.
std::pair<QueryResult, std::string> read_first_existing_table(
    const MsiHandle& database, const std::vector<std::string_view>& names) {
  for (std::string_view name : names) {
    // Existence decides, not content: an empty first table is returned with its name, and later
    // candidates are not tried.
    if (table_exists(database, name)) return {read_table_rows(database, name), std::string(name)};
  }
  // Callers can treat this like an empty table, since it has no rows to loop over.
  return {QueryResult{}, std::string()};
}

// Combines all matching actions into the most favourable status: one that may run is enough for
// runs, matches that don't run give not_by_default, and no match leaves absent.
SchedulingStatus scheduling_status(const QueryResult& custom_actions,
                                   const SequenceTables& sequences, const MsiContext& context,
                                   const std::vector<std::string_view>& names) {
  SchedulingStatus status = SchedulingStatus::absent;
  for (size_t i = 0; i < custom_actions.rows.size(); ++i) {
    const std::string target = cell_text(custom_actions, i, "Target");
    bool matches = false;
    for (std::string_view name : names) {
      // A suffixed target must continue with "_" straight after the name: SchedXmlFile_X64 matches
      // SchedXmlFile, but SchedXmlFileExtra doesn't. The size test comes first so that the index
      // stays inside the string. Whole names are compared without regard to ASCII case, prefixes
      // exactly.
      if (ascii_iequals(target, name) ||
          (target.size() > name.size() && target.starts_with(name) && target[name.size()] == '_')) {
        matches = true;
        break;
      }
    }
    if (!matches) continue;
    const std::string action = cell_text(custom_actions, i, "Action");
    // No later row can improve on this answer, so the scan stops. The weaker status below is only
    // remembered, because another matching action may still run.
    if (may_run_by_default(context, sequences, action)) return SchedulingStatus::runs;
    status = SchedulingStatus::not_by_default;
  }
  return status;
}

// The subject is placed in mid-sentence and therefore has to be a lower-case plural or similar
// phrase, as in "the action that applies firewall rules".
std::optional<std::string> scheduling_note(SchedulingStatus status, std::string_view subject) {
  switch (status) {
    case SchedulingStatus::not_by_default:
      return fmt::format("The action that applies {} does not run on a default install", subject);
    case SchedulingStatus::absent:
      return fmt::format("No custom action in this package applies {}; it may be inert", subject);
    // An action that runs needs no remark; the empty result is also what lets callers fall back to
    // a row or component condition.
    default:
      return std::nullopt;
  }
}

// Only the preposition depends on the direction: "LocalSubnet" gives "to the local subnet" for
// outbound and "from the local subnet" for inbound rules.
std::string firewall_scope_text(bool outbound, std::string_view value) {
  const std::string_view v = trim_text(value);
  std::string address;
  // A blank cell and "*" both mean no restriction on addresses. The value was trimmed first, so a
  // cell of spaces counts as blank.
  if (v.empty() || v == "*") {
    address = "any address";
  } else if (ascii_iequals(v, "LocalSubnet")) {
    address = "the local subnet";
  } else {
    address = std::string(v);
  }
  return fmt::format("{} {}", outbound ? "to" : "from", address);
}

// Reads the cell as a bit mask in which 1 is domain, 2 is private and 4 is public; bits above
// these are ignored when the wording is chosen.
std::optional<std::string> firewall_profiles_text(std::string_view value) {
  const std::optional<int64_t> number = parse_decimal_i64(trim_text(value));
  // Text that isn't a plain decimal number, such as an unexpanded property reference, adds nothing
  // to the rule's wording.
  if (!number) return std::nullopt;
  const uint64_t bits = static_cast<uint64_t>(*number);  // two's complement
  // Testing the low three bits alone lets wider masks count as all networks: 2147483647 and -1
  // both have them set, as 7 does.
  if ((bits & 7) == 7) return "on all networks: domain, private and public";
  std::vector<std::string_view> names;
  if (bits & 1) names.push_back("domain");
  if (bits & 2) names.push_back("private");
  if (bits & 4) names.push_back("public");
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) return fmt::format("on {} networks only", names[0]);
  // Exactly two names are left here, since three returned above: a mask of 5 gives "on domain and
  // public networks only".
  return fmt::format("on {} and {} networks only", names[0], names[1]);
}

// Entry point for these tables. It only appends to the report, and a package without any of the
// tables adds nothing.
void read_extension_tables(const MsiContext& context, const QueryResult& custom_actions,
                           const SequenceTables& sequences, Report& report) {
  // The readers dereference the database pointer without a test of their own, so this check has to
  // come before them.
  if (!context.database) return;
  read_wix_firewall(context, custom_actions, sequences, report);
  read_ai_firewall(context, custom_actions, sequences, report);
  read_ai_text_edits(context, custom_actions, sequences, report);
  read_ai_xml(context, custom_actions, sequences, report);
  read_users(context, custom_actions, sequences, report);
  read_secure_objects(context, custom_actions, sequences, report);
  read_folder_trees(context, report);
  read_wix_xml(context, custom_actions, sequences, report);
  read_internet_shortcuts(context, custom_actions, sequences, report);
}

}  // namespace tarnsight::msi
