/*
 * Turns rows of the MSI system tables into report changes, all marked Certain and each with
 * evidence naming its table. The entry point, read_system_tables, runs one reader per topic
 * against the same read-only context. Most readers turn a row into one change through
 * push_row_change, falling back to the raw key when a file or component has no known path. COM
 * classes and type libraries are only counted, and permission rows are first grouped by object.
 * The restart request comes last and works from properties and sequence tables, so it needs no
 * open database.
 */
#include "families/msi/system_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/evidence.h"
#include "families/msi/table_names.h"
#include "formats/msidb/msidb.h"
#include "model/build.h"

namespace tarnsight::msi {

namespace {

// Gives a pointer into the map, valid only while the map and that entry live. Null means the key
// is absent, while a key stored with an empty value gives a pointer to an empty string, so callers
// can tell the two apart.
const std::string* find_in(const std::map<std::string, std::string>& map, std::string_view key) {
  const auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

void push_row_change(Report& report, ChangeCategory category, std::string summary,
                     std::optional<std::string> target, std::string_view table,
                     std::string_view key) {
  Change change = change_new(category, Certainty::Certain, summary);
  change.target = std::move(target);
  report_push_change(report, change_with_evidence(std::move(change), msi_row_evidence(table, key)));
}

// A key missing from context.files comes back unchanged, so the row is still reported, under its
// table key in place of a path.
std::string file_path_of(const MsiContext& context, const std::string& key) {
  const std::string* path = find_in(context.files, key);
  return path ? *path : key;
}

void read_self_reg(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "SelfReg");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string key = cell_text(rows, i, "File_");
    const std::string path = file_path_of(context, key);
    push_row_change(report, ChangeCategory::ComRegistration,
                    fmt::format("Self-registers {} (runs its DllRegisterServer code)",
                                after_last_backslash(path)),
                    path, "SelfReg", key);
  }
}

void read_extensions(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "Extension");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string ext = cell_text(rows, i, "Extension");
    const std::string prog = cell_text(rows, i, "ProgId_");
    push_row_change(report, ChangeCategory::FileAssociation,
                    fmt::format("Associates .{} files", ext),
                    fmt::format(".{} \u2192 {}", ext, prog), "Extension", ext);
  }
}

// Makes one change for a whole table. The noun is a stem and the two endings complete it: with
// "type librar", "y" and "ies", one row gives "Registers 1 type library" and three give "Registers
// 3 type libraries". An absent or empty table adds nothing.
void count_table(const MsiContext& context, std::string_view table, std::string_view one,
                 std::string_view many, std::string_view noun, Report& report) {
  const size_t n = read_table_rows(*context.database, table).rows.size();
  if (n == 0) return;
  Change change = change_new(ChangeCategory::ComRegistration, Certainty::Certain,
                             fmt::format("Registers {} {}{}", n, noun, n == 1 ? one : many));
  Evidence evidence = evidence_from(fmt::format("MSI {} table", table));
  evidence.table = std::string(table);  // the whole table: no row
  report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
}

void read_fonts(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "Font");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string key = cell_text(rows, i, "File_");
    const std::string* path = find_in(context.files, key);
    const std::string name = path ? std::string(after_last_backslash(*path)) : key;
    push_row_change(report, ChangeCategory::Files, fmt::format("Installs font {}", name),
                    std::nullopt, "Font", key);
  }
}

void read_ini_files(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "IniFile");
  const FormatScope scope = context.format_scope();
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string dir = cell_text(rows, i, "DirProperty");
    // An empty DirProperty stands for the Windows folder in this table, so it must not go to
    // resolve_directory. With FileName app.ini and Value 1 the target becomes "C:\Windows\app.ini
    // = 1".
    const std::string folder = dir.empty() ? "C:\\Windows" : resolve_directory(context.dirs, dir);
    const std::string file = msi_long_name(cell_text(rows, i, "FileName"));
    const std::string value = expand_formatted(scope, cell_text(rows, i, "Value"));
    push_row_change(report, ChangeCategory::Files,
                    fmt::format("Writes INI value [{}] {}", cell_text(rows, i, "Section"),
                                cell_text(rows, i, "Key")),
                    fmt::format("{}\\{} = {}", folder, file, value), "IniFile",
                    cell_text(rows, i, "IniFile"));
  }
}

void read_remove_files(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "RemoveFile");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::optional<int32_t> mode = cell_int(rows, i, "InstallMode");
    // InstallMode is a bit set in which 1 means removal at install and 2 removal at uninstall.
    // Mode 2 is skipped because 2 & 1 is 0, while 3 is kept because 3 & 1 is 1. A row without a
    // mode is skipped as well.
    if (!mode || (*mode & 1) == 0) continue;
    const std::string dir = cell_text(rows, i, "DirProperty");
    // DirProperty may name a plain property as well as a Directory row. The property is tried
    // first, and wins even when its value is empty.
    const std::string* value = find_in(context.properties, dir);
    const std::string folder = value ? *value : resolve_directory(context.dirs, dir);
    const std::string file_name = cell_text(rows, i, "FileName");
    // An empty FileName asks for removal of the folder, which Windows Installer carries out only
    // if the folder is empty.
    const std::string name =
        file_name.empty() ? "(the folder itself, if empty)" : msi_long_name(file_name);
    push_row_change(report, ChangeCategory::Files, fmt::format("Deletes {} during install", name),
                    fmt::format("{}\\{}", folder, name), "RemoveFile",
                    cell_text(rows, i, "FileKey"));
  }
}

// The text made here is also the key under which read_permissions groups rows, so rows from both
// permission tables meet in one group only if they give the same text. File and CreateFolder keys
// become paths; other tables keep the key as stored.
std::string locked_object_text(const MsiContext& context, const std::string& table,
                               const std::string& key) {
  if (table == "File") return fmt::format("file {}", file_path_of(context, key));
  if (table == "CreateFolder") {
    return fmt::format("folder {}", resolve_directory(context.dirs, key));
  }
  if (table == "Registry") return fmt::format("registry key '{}'", key);
  if (table == "ServiceInstall") return fmt::format("service '{}'", key);
  return fmt::format("{} '{}'", table, key);
}

// Only the row that creates a group sets row_key and descriptor; later rows add their entry and
// nothing else. As LockPermissions is read before MsiLockPermissionsEx, an object in both keeps
// LockPermissions as its evidence and context. A repeated entry is dropped, and the others stay in
// row order.
void add_entry(std::map<std::string, PermissionGroup>& groups, const std::string& object,
               std::string entry, const std::string& row_key, bool descriptor) {
  auto [it, created] = groups.try_emplace(object);
  if (created) {
    it->second.row_key = row_key;
    it->second.descriptor = descriptor;
  }
  auto& entries = it->second.entries;
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
    entries.push_back(std::move(entry));
  }
}

void read_permissions(const MsiContext& context, Report& report) {
  // Sorted by object text, which also sets the order of the permission changes in the report.
  std::map<std::string, PermissionGroup> groups;
  std::vector<std::string> exposures;
  const FormatScope scope = context.format_scope();

  const QueryResult lock = read_table_rows(*context.database, "LockPermissions");
  for (size_t i = 0; i < lock.rows.size(); ++i) {
    const std::string table = cell_text(lock, i, "Table");
    const std::string key = cell_text(lock, i, "LockObject");
    const std::string user = cell_text(lock, i, "User");
    std::string account = account_display_name(user);
    // An unchanged name is either unknown to account_display_name, such as a reference to a
    // package's own property, or already in display form, such as "Everyone". It is then expanded
    // as formatted text.
    if (account == user) account = expand_formatted(scope, user);
    // The cast keeps the bits of masks that use bit 31, which the table's signed integers hold as
    // negative numbers. A missing Permission becomes 0 and so reads as "read & execute".
    const std::string_view permission =
        permission_text(static_cast<uint32_t>(cell_int(lock, i, "Permission").value_or(0)));
    const std::string object = locked_object_text(context, table, key);
    add_entry(groups, object, fmt::format("{}: {}", account, permission), key, false);
    // These three names cover ordinary users. The test uses the display names and permission texts
    // built above, so a changed wording in account_display_name or permission_text must be changed
    // here too.
    if ((account == "Users" || account == "Authenticated Users" || account == "Everyone") &&
        permission != "read & execute") {
      exposures.push_back(fmt::format("{} ({}: {})", object, account, permission));
    }
  }

  const QueryResult ex = read_table_rows(*context.database, "MsiLockPermissionsEx");
  for (size_t i = 0; i < ex.rows.size(); ++i) {
    const std::string object =
        locked_object_text(context, cell_text(ex, i, "Table"), cell_text(ex, i, "LockObject"));
    add_entry(groups, object,
              fmt::format("SDDL {}", truncate_chars(cell_text(ex, i, "SDDLText"), 160)),
              cell_text(ex, i, "MsiLockPermissionsEx"), true);
  }

  for (const auto& [object, group] : groups) {
    Change change = change_new(ChangeCategory::Permissions, Certainty::Certain,
                               fmt::format("Sets permissions on {}", object));
    change.target = fmt::format("{}", fmt::join(group.entries, "; "));
    change = change_with_context(
        std::move(change),
        group.descriptor ? "applies the listed security descriptor"
                         : "LockPermissions writes an explicit ACL: the listed entries replace "
                           "inherited ones");
    report_push_change(
        report, change_with_evidence(
                    std::move(change),
                    msi_row_evidence(group.descriptor ? "MsiLockPermissionsEx" : "LockPermissions",
                                     group.row_key)));
  }

  // Exposures hold whole phrases, such as "file C:\Program Files\App\a.exe (Users: write)", and
  // the search for the folder name picks out those that lie there. They are joined into a single
  // warning, however many there are.
  std::vector<std::string> selected;
  // first_program_files_path takes the position as a reference to a const_iterator, which the
  // plain iterator from a non-const begin() could not bind to. The vector must not change while
  // the loop runs.
  auto pos = std::as_const(exposures).begin();
  const auto end = std::as_const(exposures).end();
  while (auto path = first_program_files_path(pos, end)) selected.push_back(std::move(*path));
  if (!selected.empty()) {
    report_push_note(
        report,
        note_with_detail(
            note_new(NoteLevel::Warn, "Ordinary users get write access inside Program Files"),
            fmt::format("{}. Any user on the PC could change files there, including "
                        "programs that later run with administrator rights.",
                        fmt::join(selected, "; "))));
  }
}

void read_driver_packages(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "MsiDriverPackages");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string component = cell_text(rows, i, "Component");
    const std::string* folder = find_in(context.component_dirs, component);
    push_row_change(report, ChangeCategory::Driver, "Installs a driver package (DIFxApp)",
                    folder ? *folder : component, "MsiDriverPackages", component);
  }
}

// Reports at most one restart. A REBOOT property starting with F or f settles it at once;
// otherwise the scheduled ForceReboot and ScheduleReboot actions compete and the one most likely
// to run is reported.
void read_restart_request(const MsiContext& context, const SequenceTables& sequences,
                          Report& report) {
  Change change = reboot_change(Certainty::Certain, "Asks to restart the PC");
  if (const std::string* reboot = find_in(context.properties, "REBOOT");
      reboot && !reboot->empty() && ((*reboot)[0] == 'F' || (*reboot)[0] == 'f')) {
    change = change_with_context(std::move(change), "REBOOT=Force");
    report_push_change(
        report, change_with_evidence(std::move(change), msi_row_evidence("Property", "REBOOT")));
    return;
  }
  struct Candidate {
    std::string_view action;
    std::string_view table;
    std::string condition;
    // Lower is stronger: 0 for no condition or "1", 1 for a true condition, 2 for an undecided one
    // and 3 for a false one. A false condition can still win when nothing better is scheduled, and
    // is then reported with its condition.
    int priority = 0;
  };
  std::optional<Candidate> winner;
  // The loop order breaks ties: ForceReboot goes before ScheduleReboot, and the execute sequence
  // before the UI sequence.
  for (std::string_view action : {"ForceReboot", "ScheduleReboot"}) {
    const std::pair<const std::map<std::string, SequenceEntry>*, std::string_view> maps[] = {
        {&sequences.execute, "InstallExecuteSequence"}, {&sequences.ui, "InstallUISequence"}};
    for (const auto& [map, table] : maps) {
      const auto it = map->find(std::string(action));
      // Only a positive sequence number counts as scheduled here.
      if (it == map->end() || it->second.sequence <= 0) continue;
      Candidate candidate{action, table, std::string(trim_text(it->second.condition)), 0};
      if (!candidate.condition.empty() && candidate.condition != "1") {
        switch (evaluate_condition(candidate.condition, context)) {
          case ConditionValue::True:
            candidate.priority = 1;
            break;
          case ConditionValue::False:
            candidate.priority = 3;
            break;
          default:
            candidate.priority = 2;
            break;
        }
      }
      // The strict comparison keeps the earlier candidate on a tie. If ForceReboot has a false
      // condition (3) and ScheduleReboot has none (0), ScheduleReboot replaces it.
      if (!winner || candidate.priority < winner->priority) winner = std::move(candidate);
    }
  }
  if (!winner) return;
  change = change_with_context(std::move(change), fmt::format("{} action", winner->action));
  // Priority 0 has no condition worth showing, so the field is left alone.
  if (winner->priority != 0) change.condition = describe_condition(context, winner->condition);
  report_push_change(report, change_with_evidence(std::move(change),
                                                  msi_row_evidence(winner->table, winner->action)));
}

}  // namespace

// Trims the text, strips the square brackets of a property reference and compares in upper case:
// "[WIX_ACCOUNT_USERS]" becomes WIX_ACCOUNT_USERS and gives "Users". New keys in the map must be
// upper case or they can never match. Without a match the original text is returned, with its
// brackets and spaces.
std::string account_display_name(std::string_view account) {
  std::string_view v = trim_text(account);
  while (!v.empty() && v.front() == '[') v.remove_prefix(1);
  while (!v.empty() && v.back() == ']') v.remove_suffix(1);
  const std::string key = ascii_upper_copy(v);
  static const std::map<std::string_view, std::string_view> names = {
      {"USERS", "Users"},
      {"GRP_USERS", "Users"},
      {"WIX_ACCOUNT_USERS", "Users"},
      {"EVERYONE", "Everyone"},
      {"GRP_EVERYONE", "Everyone"},
      {"WIX_ACCOUNT_EVERYONE", "Everyone"},
      {"ADMINISTRATORS", "Administrators"},
      {"GRP_ADMINISTRATORS", "Administrators"},
      {"WIX_ACCOUNT_ADMINISTRATORS", "Administrators"},
      {"SYSTEM", "SYSTEM"},
      {"LOCALSYSTEM", "SYSTEM"},
      {"NT AUTHORITY\\SYSTEM", "SYSTEM"},
      {"WIX_ACCOUNT_LOCALSYSTEM", "SYSTEM"},
      {"AUTHENTICATED_USERS", "Authenticated Users"},
      {"GRP_AUTHENTICATED_USERS", "Authenticated Users"},
      {"WIX_ACCOUNT_AUTHENTICATEDUSERS", "Authenticated Users"},
      {"WIX_ACCOUNT_NETWORKSERVICE", "NETWORK SERVICE"},
      {"WIX_ACCOUNT_LOCALSERVICE", "LOCAL SERVICE"},
  };
  const auto it = names.find(key);
  return it == names.end() ? std::string(account) : std::string(it->second);
}

// Tests run from strongest to weakest and the first hit wins, so their order matters. 0x1F01FF
// holds all bits of 0xF003F and gives "full control". 0x1301BF lacks some of them but has 0x10000
// and 0x2, so it gives "modify". 0x40000000 alone gives "write", and 0 falls through to "read &
// execute".
std::string_view permission_text(uint32_t mask) {
  if ((mask & 0x10000000u) || (mask & 0xF003Fu) == 0xF003Fu) return "full control";
  if ((mask & 0x10000u) && (mask & 0x40000002u)) return "modify";
  if (mask & 0x40000006u) return "write";
  return "read & execute";
}

void read_system_tables(const MsiContext& context, const SequenceTables& sequences,
                        Report& report) {
  // Without a database the table readers are skipped, but the restart request can still be found.
  if (context.database) {
    read_self_reg(context, report);
    read_extensions(context, report);
    count_table(context, "Class", "", "es", "COM class", report);
    count_table(context, "TypeLib", "y", "ies", "type librar", report);
    read_fonts(context, report);
    read_ini_files(context, report);
    read_remove_files(context, report);
    read_permissions(context, report);
    read_driver_packages(context, report);
  }
  read_restart_request(context, sequences, report);
}

}  // namespace tarnsight::msi
