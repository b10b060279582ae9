// The "Files" tab of an NSIS report: the installed files with their notable-file
// and folder changes, and the other file-system instructions of the script.
#include <fmt/format.h>

#include <map>
#include <set>

#include "base/text.h"
#include "families/nsis/conditions.h"
#include "families/nsis/names.h"
#include "families/nsis/walk.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::nsis {

namespace {

constexpr std::string_view kArrow = " \u2192 ";

// Filled by the first loop of add_installed_files and turned into one change by the second. A
// group is created only when a file is added to it, so entries holds at least one element.
struct FolderGroup {
  std::vector<uint64_t> entries;  // the first three files
  uint64_t count = 0;
  // A set, so its size is the number of distinct parent folders however many files share one.
  std::set<std::string> parents;
  // Cleared by the first file whose condition is not Certain and never set back.
  bool all_unconditional = true;
};

// Folds only A to Z, so other bytes must match exactly. An empty prefix matches any text.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool reached(const WalkEntry& e) { return e.owner.reach_class != ReachClass::Unreached; }

// Certainty and condition text come from the same entry_condition result, so the two cannot
// disagree within a change.
Change entry_change(const ReportWork& w, uint64_t entry, ChangeCategory category,
                    std::string summary, std::string target) {
  const EntryCondition c = entry_condition(w.model, entry);
  Change change = change_new(category, c.certainty, summary);
  change.target = std::move(target);
  change.condition = c.text;
  return change_with_evidence(std::move(change), walk_evidence(w, entry));
}

// The cell stays blank when the file has no data offset or the archive has no item at that offset.
// " packed" tells the reader that the number is a compressed size.
std::string size_text(const NsisArchive& a, const InstalledFile& f) {
  if (!f.data_offset) return {};
  auto it = a.item_sizes.find(*f.data_offset);
  if (it == a.item_sizes.end()) return {};
  std::string text = format_size(it->second.size);
  if (it->second.compressed) text += " packed";
  return text;
}

}  // namespace

// The tests run from most to least specific. With another install folder,
// "C:\ProgramData\Foo\logs" gives "C:\ProgramData\Foo", while "D:\a\b\c" matches no root and gives
// "D:\a\b".
std::string folder_key_of(std::string_view parent, std::string_view install_dir) {
  if (starts_with_nocase(parent, install_dir)) return std::string(install_dir);
  std::vector<std::string_view> pieces;
  // Pushes a piece before testing for the end, so even an empty parent yields one (empty) piece
  // and pieces[0] below exists.
  for (size_t from = 0;;) {
    const size_t at = parent.find('\\', from);
    pieces.push_back(parent.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  // "$SMPROGRAMS\Foo" is counted under "$SMPROGRAMS". The empty test comes first because a path
  // starting with a backslash has an empty first piece, on which front() is not allowed.
  if (!pieces[0].empty() && pieces[0].front() == '$') return std::string(pieces[0]);
  static constexpr std::string_view kRoots[] = {"C:\\Program Files",
                                                "C:\\Program Files (x86)",
                                                "C:\\ProgramData",
                                                "%AppData%",
                                                "%LocalAppData%",
                                                "C:\\Program Files\\Common Files",
                                                "C:\\Program Files (x86)\\Common Files",
                                                "%UserProfile%"};
  for (std::string_view root : kRoots) {
    // The length test asks for a separator and at least one more character, and keeps the index in
    // range. The separator test stops "C:\Program Files (x86)\Foo" from matching "C:\Program
    // Files".
    if (parent.size() >= root.size() + 2 && starts_with_nocase(parent, root) &&
        parent[root.size()] == '\\') {
      // The key takes the root in the table's spelling, so "c:\programdata\Foo" and
      // "C:\ProgramData\Foo" share a group. When no further backslash follows, find returns npos
      // and the whole rest is kept.
      std::string_view rest = parent.substr(root.size() + 1);
      rest = rest.substr(0, rest.find('\\'));
      return fmt::format("{}\\{}", root, rest);
    }
  }
  std::string key;
  // Empty pieces count too: "\\server\share\dir" becomes "\\server".
  for (size_t i = 0; i < pieces.size() && i < 3; i++) {
    if (i) key += '\\';
    key += pieces[i];
  }
  return key;
}

// Works in two passes, because a folder's file count and its certainty are known only after the
// last file has been seen.
void add_installed_files(ReportWork& w) {
  const ProgramModel& m = w.model;
  // Without a static install folder the literal "$INSTDIR" is the prefix, so paths still spelled
  // with that variable group together.
  const std::string install_dir = m.install_dir_static.value_or("$INSTDIR");
  // An ordered map, so folder changes are pushed in key order and not in the order of the files.
  std::map<std::string, FolderGroup> groups;
  for (const InstalledFile& f : m.installed_files) {
    table_push_row(
        w.files,
        {f.display_path, size_text(w.archive, f),
         f.temporary ? "temporary" : std::string(reach_class_word(f.reach_class)), f.owner_label});
    // These files keep their table row but raise no change, so the counts in the summaries can be
    // lower than the number of rows.
    if (f.temporary || f.reach_class == ReachClass::Unreached) continue;
    // A notable file gets its own change and is still counted in its folder group below.
    if (auto notable = classify_file_path(f.display_path)) {
      report_push_change(w.report, entry_change(w, f.entry, notable->first,
                                                fmt::format("Installs {}: {}", notable->second,
                                                            file_name_of(f.display_path)),
                                                f.display_path));
    }
    const std::string parent = parent_dir_of(f.display_path);
    FolderGroup& g = groups[folder_key_of(parent, install_dir)];
    g.count++;
    g.parents.insert(parent);
    if (g.entries.size() < 3) g.entries.push_back(f.entry);
    if (entry_condition(m, f.entry).certainty != Certainty::Certain) g.all_unconditional = false;
  }
  for (const auto& [key, g] : groups) {
    // The first file of the group speaks for the rest: its condition text is the one quoted.
    const EntryCondition c1 = entry_condition(m, g.entries.front());
    std::string summary =
        fmt::format("Installs {} file{} under {}", g.count, g.count == 1 ? "" : "s", key);
    if (g.parents.size() >= 2) summary += fmt::format(" ({} folders)", g.parents.size());
    Change change = change_new(ChangeCategory::Files, Certainty::Certain, summary);
    change.target = key;
    if (g.all_unconditional) {
      change.condition = c1.text;
    } else {
      // A mixed group is never reported as Certain. If the first file is Certain and a later one
      // is not, the change is Likely; it is CantTell only when the first file is.
      change.certainty =
          c1.certainty == Certainty::CantTell ? Certainty::CantTell : Certainty::Likely;
      if (!c1.text) {
        change.condition = "Some of these files are installed only on certain code paths";
      } else {
        std::string_view text = *c1.text;
        // Drops the eight characters of "Only if " so that the condition reads on after "e.g.".
        // The view points into c1, which lives to the end of this loop pass.
        if (text.starts_with("Only if ")) text.remove_prefix(8);
        change.condition = fmt::format("Some of these files are conditional; e.g. {}", text);
      }
    }
    // At most three files give evidence, whatever the count in the summary.
    for (uint64_t entry : g.entries)
      change = change_with_evidence(std::move(change), walk_evidence(w, entry));
    report_push_change(w.report, std::move(change));
  }
}

// Adds a row only, also for code that is not reached; folder creation raises no change.
void on_create_directory(ReportWork& w, const WalkEntry& e) {
  // CreateDirectory with a non-zero second word is SetOutPath.
  if (e.entry.params[1] != 0) return;
  table_push_row(w.other, {"Create folder", display_of(w, e.entry.params[0]), std::string(e.runs)});
}

void on_rename(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  table_push_row(w.other, {p[2] != 0 ? "Rename (at reboot if busy)" : "Rename",
                           fmt::format("{}{}{}", display_of(w, p[0]), kArrow, display_of(w, p[1])),
                           std::string(e.runs)});
}

// Bit 2 (value 4) of the second word carries the reboot option; the other bits do not affect the
// row.
void on_delete(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  table_push_row(w.other, {(p[1] & 4) ? "Delete (at reboot if busy)" : "Delete",
                           display_of(w, p[0]), std::string(e.runs)});
}

void on_rmdir(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  // Bit 0 is set on every RMDir; /r is bit 1.
  const bool recursive = (p[1] & 2) != 0;
  const std::string target = display_of(w, p[0]);
  table_push_row(w.other, {recursive ? "Remove folder (recursive)" : "Remove folder", target,
                           std::string(e.runs)});
  // Only a recursive removal in reached code becomes a change. A plain RMDir removes just an empty
  // folder, so the row is enough.
  if (!reached(e) || !recursive) return;
  // Clearing the installer's own temporary folders is routine. The names are searched anywhere in
  // the text, not only at its start.
  if (target.find("%Temp%") != std::string::npos ||
      target.find("$PLUGINSDIR") != std::string::npos) {
    return;
  }
  report_push_change(
      w.report,
      entry_change(w, e.index, ChangeCategory::Files,
                   fmt::format("Deletes folder {} and everything in it", target), target));
}

void on_copy_files(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  table_push_row(w.other, {"Copy files",
                           fmt::format("{}{}{}", display_of(w, p[0]), kArrow, display_of(w, p[1])),
                           std::string(e.runs)});
}

// The words are stored as section, name, value, file, but shown as "file [section] name=value",
// hence the index order 3, 0, 1, 2.
void on_write_ini(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  table_push_row(w.other,
                 {"Write INI",
                  truncate_chars(fmt::format("{} [{}] {}={}", display_of(w, p[3]), text_of(w, p[0]),
                                             text_of(w, p[1]), text_of(w, p[2])),
                                 200),
                  std::string(e.runs)});
}

void on_write_uninstaller(ReportWork& w, const WalkEntry& e) {
  const auto [display, raw] = installed_file_target(
      w.model, e.index, static_cast<uint32_t>(e.entry.params[0]), e.owner.found, e.owner.reach);
  table_push_row(w.other, {"Write uninstaller", display, std::string(e.runs)});
  // The test uses the raw path, where the variable names can be compared, while the row and the
  // change show the display path.
  if (!reached(e) || raw.starts_with("$PLUGINSDIR") || raw.starts_with("$TEMP")) return;
  report_push_change(
      w.report,
      entry_change(w, e.index, ChangeCategory::Files,
                   fmt::format("Writes the uninstaller {}", file_name_of(display)), display));
}

}  // namespace tarnsight::nsis
