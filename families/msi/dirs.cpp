/*
 * Predicts where a package's folders and files land on disk and fills those paths into formatted
 * text. Directory ids are resolved by walking up the Directory rows to a root or a well-known
 * folder, with results cached in the resolver. Text expansion uses that resolver together with the
 * file, component and property maps of the scope. Whatever can't be resolved keeps its bracketed
 * form, so callers get text back and not an error.
 */
#include "families/msi/dirs.h"

#include <fmt/format.h>

#include "base/case_fold.h"

namespace tarnsight::msi {

namespace {

// Bounds the walk up the parents. If A names B as parent and B names A, neither is cached until
// the other returns, so without this limit the recursion would not end.
constexpr unsigned kMaxDepth = 64;

std::string bracketed(std::string_view id) { return fmt::format("[{}]", id); }

void trim_trailing_backslashes(std::string& s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
}

// Trailing backslashes go (from 3 bytes on), and runs of backslashes collapse
// to one except a leading pair, so a UNC prefix survives.
std::string normalise(std::string path) {
  // The size test leaves a bare pair of backslashes alone, while `C:\` becomes `C:`.
  if (path.size() >= 3) trim_trailing_backslashes(path);
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // The first two bytes are always copied, which keeps a UNC prefix; a third leading backslash
    // is dropped.
    if (i >= 2 && path[i] == '\\' && !out.empty() && out.back() == '\\') continue;
    out.push_back(path[i]);
  }
  return out;
}

bool is_drive_rooted(std::string_view v) {
  return v.size() >= 3 && v[1] == ':' && (v[2] == '\\' || v[2] == '/');
}

}  // namespace

// The drive root is returned without a backslash because callers add the separator themselves. A
// root with another id and target has no known place and stays in brackets.
std::string root_directory_path(std::string_view id, std::string_view target) {
  if (id == "TARGETDIR" || ascii_iequals(target, "SourceDir")) return "C:";
  return bracketed(id);
}

// Names match exactly, case included, and other names give nullopt. The two flags act on different
// folders: per_user_switchable moves the program and common folders under the user's profile,
// while per_machine picks the shared or personal Start menu, desktop and templates.
std::optional<std::string> standard_folder_path(const DirectoryResolver& r, std::string_view name) {
  const bool sw = r.per_user_switchable;
  const std::string pf64 = sw ? "%LocalAppData%\\Programs" : "C:\\Program Files";
  const std::string pf32 = sw ? "%LocalAppData%\\Programs" : "C:\\Program Files (x86)";
  const std::string cf64 =
      sw ? "%LocalAppData%\\Programs\\Common" : "C:\\Program Files\\Common Files";
  const std::string cf32 =
      sw ? "%LocalAppData%\\Programs\\Common" : "C:\\Program Files (x86)\\Common Files";
  const std::string start_menu = r.per_machine ? "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"
                                               : "%AppData%\\Microsoft\\Windows\\Start Menu";
  if (name == "ProgramFilesFolder") return pf32;
  if (name == "ProgramFiles64Folder") return pf64;
  if (name == "ProgramFiles6432Folder") return r.is_64bit ? pf64 : pf32;
  if (name == "CommonFilesFolder") return cf32;
  if (name == "CommonFiles64Folder") return cf64;
  if (name == "CommonFiles6432Folder") return r.is_64bit ? cf64 : cf32;
  if (name == "SystemFolder") return "C:\\Windows\\SysWOW64";
  if (name == "System64Folder") return "C:\\Windows\\System32";
  if (name == "System6432Folder")
    return r.is_64bit ? "C:\\Windows\\System32" : "C:\\Windows\\SysWOW64";
  if (name == "System16Folder") return "C:\\Windows\\System";
  if (name == "WindowsFolder") return "C:\\Windows";
  if (name == "WindowsVolume") return "C:";
  if (name == "FontsFolder") return "C:\\Windows\\Fonts";
  if (name == "TempFolder") return "%Temp%";
  if (name == "AppDataFolder") return "%AppData%";
  if (name == "LocalAppDataFolder") return "%LocalAppData%";
  if (name == "CommonAppDataFolder") return "C:\\ProgramData";
  if (name == "PersonalFolder") return "%UserProfile%\\Documents";
  if (name == "MyPicturesFolder") return "%UserProfile%\\Pictures";
  if (name == "FavoritesFolder") return "%UserProfile%\\Favorites";
  if (name == "SendToFolder") return "%AppData%\\Microsoft\\Windows\\SendTo";
  if (name == "RecentFolder") return "%AppData%\\Microsoft\\Windows\\Recent";
  if (name == "NetHoodFolder") return "%AppData%\\Microsoft\\Windows\\Network Shortcuts";
  if (name == "PrintHoodFolder") return "%AppData%\\Microsoft\\Windows\\Printer Shortcuts";
  if (name == "TemplateFolder") {
    return r.per_machine ? "C:\\ProgramData\\Microsoft\\Windows\\Templates"
                         : "%AppData%\\Microsoft\\Windows\\Templates";
  }
  if (name == "DesktopFolder") {
    return r.per_machine ? "C:\\Users\\Public\\Desktop" : "%UserProfile%\\Desktop";
  }
  if (name == "StartMenuFolder") return start_menu;
  if (name == "ProgramMenuFolder") return start_menu + "\\Programs";
  if (name == "StartupFolder") return start_menu + "\\Programs\\Startup";
  if (name == "AdminToolsFolder") return start_menu + "\\Programs\\Administrative Tools";
  return std::nullopt;
}

namespace {

// In a merge module, standard folder ids end in the module's suffix. With suffix `.AB_12`, the id
// `SystemFolder.AB_12` resolves as `SystemFolder`. The length test keeps the subtraction from
// wrapping and refuses an id that is nothing but the suffix.
std::optional<std::string> module_standard_folder(const DirectoryResolver& r, std::string_view id) {
  const std::string_view suffix = r.module_suffix;
  if (suffix.empty() || id.size() <= suffix.size() ||
      !ascii_iequals(id.substr(id.size() - suffix.size()), suffix)) {
    return std::nullopt;
  }
  return standard_folder_path(r, id.substr(0, id.size() - suffix.size()));
}

}  // namespace

// The first match wins: cached path, override, standard folder, module folder, drive-rooted
// property, Directory row, and at last the id in brackets. Results stay in `resolved` even if
// overrides or properties change later, so that cache has to be emptied after such a change.
std::string resolve_directory(const DirectoryResolver& r, std::string_view id, unsigned depth) {
  const std::string key(id);
  if (auto hit = r.resolved.find(key); hit != r.resolved.end()) return hit->second;
  std::optional<std::string> override_path;
  if (auto o = r.directory_overrides.find(key); o != r.directory_overrides.end()) {
    override_path = o->second;
  }
  std::string path;
  if (depth > kMaxDepth) {
    path = bracketed(id);
  } else if (override_path) {
    path = *override_path;
  } else if (auto standard = standard_folder_path(r, id)) {
    path = *standard;
  } else if (auto merged = module_standard_folder(r, id)) {
    path = *merged;
  } else if (auto p = r.properties.find(key);
             p != r.properties.end() && is_drive_rooted(p->second)) {
    path = p->second;
    trim_trailing_backslashes(path);
  } else if (auto row = r.directories.find(key); row != r.directories.end()) {
    const DirectoryRow& d = row->second;
    // A row without a parent, or one naming itself as parent, is a root and ends the walk.
    if (!d.parent || *d.parent == id) {
      path = root_directory_path(id, d.target);
    } else {
      path = resolve_directory(r, *d.parent, depth + 1);
      // An empty target or "." means the parent's own folder. Otherwise parent `C:\Program Files`
      // and target `Acme` give `C:\Program Files\Acme`.
      if (!d.target.empty() && d.target != ".") {
        trim_trailing_backslashes(path);
        path = fmt::format("{}\\{}", path, d.target);
      }
    }
  } else {
    path = bracketed(id);
  }
  path = normalise(std::move(path));
  r.resolved[key] = path;
  return path;
}

bool is_directory_name(const DirectoryResolver& r, std::string_view name) {
  return r.directories.count(std::string(name)) > 0 || standard_folder_path(r, name).has_value();
}

// Works in one pass from left to right. Inserted values aren't scanned again, so a property whose
// value contains `[X]` shows it literally. Unknown references are copied as written, and an
// opening bracket without a closing one ends the expansion with the rest unchanged.
std::string expand_formatted(const FormatScope& scope, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('[', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::string_view as_written = text.substr(open, close - open + 1);
    const std::string key(inside);
    // Worked out up front because it is needed twice: to choose the branch, where a directory goes
    // before a property of the same name, and to decide on the backslash after it.
    const bool directory = is_directory_name(scope.dirs, inside);
    if (inside == "~") {
      // `[~]` stands for a null character, shown here by the visible symbol U+2400.
      out.append("\u2400");
    } else if (inside.starts_with('\\')) {
      out.append(inside.substr(1));
    } else if (inside.starts_with('#') || inside.starts_with('!')) {
      auto f = scope.files.find(std::string(inside.substr(1)));
      if (f != scope.files.end()) {
        std::string p = f->second;
        if (!p.empty() && p.back() == '\\') p.pop_back();
        out.append(p);
      } else {
        out.append(as_written);
      }
    } else if (inside.starts_with('$')) {
      auto c = scope.component_dirs.find(std::string(inside.substr(1)));
      if (c != scope.component_dirs.end()) {
        out.append(c->second).push_back('\\');
      } else {
        out.append(as_written);
      }
    } else if (inside.starts_with('%')) {
      out.append("%").append(inside.substr(1)).append("%");
    } else if (directory) {
      out.append(resolve_directory(scope.dirs, inside, 0)).push_back('\\');
    } else if (auto p = scope.properties.find(key); p != scope.properties.end()) {
      out.append(p->second);
    } else {
      out.append(as_written);
    }
    pos = close + 1;
    // Directory and component paths are written with a closing backslash, so one that follows in
    // the text is skipped: `[INSTALLDIR]\a.exe` gives `C:\App\a.exe` and not a doubled separator.
    if ((directory || inside.starts_with('$')) && !out.empty() && out.back() == '\\' &&
        pos < text.size() && text[pos] == '\\') {
      ++pos;
    }
  }
  return out;
}

// Keeps the part before the first colon, then what follows the last bar: `ACME~1|Acme Tools:src`
// gives `Acme Tools`. Without either mark the value comes back whole.
std::string msi_long_name(std::string_view value) {
  std::string_view target = value.substr(0, value.find(':'));
  size_t bar = target.rfind('|');
  return std::string(bar == std::string_view::npos ? target : target.substr(bar + 1));
}

// Finds the next file path whose folder is on C: outside the usual system roots, and returns that
// folder: `C:\Tools\a.exe` gives `C:\Tools`. The iterator belongs to the caller and is left past
// the match, so calling again continues the search until nullopt.
std::optional<std::string> find_drive_letter_path(
    std::map<std::string, std::string>::const_iterator& it,
    std::map<std::string, std::string>::const_iterator end) {
  while (it != end) {
    const std::string& path = it->second;
    // Advancing before the tests below matters, since their `continue` would otherwise loop on the
    // same entry.
    ++it;
    size_t slash = path.rfind('\\');
    if (slash == std::string::npos) continue;
    std::string_view folder(path.data(), slash);
    if (folder.size() < 2 || !folder.starts_with("C:")) continue;
    bool standard = false;
    for (std::string_view root :
         {"C:\\Program Files", "C:\\ProgramData", "C:\\Windows", "C:\\Users", "%"}) {
      if (folder.starts_with(root)) standard = true;
    }
    if (!standard) return std::string(folder);
  }
  return std::nullopt;
}

}  // namespace tarnsight::msi
