/*
 * Registers and removes the menu entry by writing and deleting files below the user's data folder.
 * Registration builds one Exec value for the program, writes an entry per extension, then the MIME
 * package and the icon, and starts the database refreshes last because they read what was just
 * written. The registered check rebuilds the same Exec value and compares it with the stored one,
 * so both sides depend on the same escaping.
 */
#include "platform/shell_menu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/file.h"
#include "platform/app_logo.h"
#include "platform/spawn_detached.h"

namespace tarnsight::platform {

namespace fs = std::filesystem;

namespace {

// Writes a whole file through a temporary one and a rename.
Expected<void, std::string> write_atomically(const fs::path& path, std::string_view text) {
  // In the same folder as the target, so the rename stays within one file system and replaces the
  // old file in one step.
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return unexpected(os_error_text(errno));
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from `done`.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close and unlink may overwrite errno.
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return unexpected(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return unexpected(os_error_text(e));
  }
  return {};
}

Expected<void, std::string> make_folders(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(folder, ec);
  if (ec) return unexpected(os_error_text(ec.value()));
  return {};
}

fs::path mime_package_path() { return user_data_folder() / "mime" / "packages" / "tarnsight.xml"; }

fs::path icon_path() {
  return user_data_folder() / "icons" / "hicolor" / "scalable" / "apps" /
         "com.brindlecote.tarnsight.svg";
}

std::string mime_package() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (std::string_view ext : kShellMenuExtensions) {
    const std::string type = shell_menu_mime_type(ext);
    // exe and msi map to types outside this prefix, so the package declares only the other seven.
    if (type.rfind("application/x-tarnsight-", 0) != 0) continue;
    xml += "  <mime-type type=\"" + type + "\">\n    <comment>" + std::string(ext) +
           " package</comment>\n    <glob pattern=\"*." + std::string(ext) +
           "\" case-sensitive=\"false\"/>\n  </mime-type>\n";
  }
  xml += "</mime-info>\n";
  return xml;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

fs::path user_data_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives /.local/share.
  return fs::path(home && home[0] ? home : "/") / ".local" / "share";
}

Expected<std::string, std::string> current_exe_string() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected(os_error_text(ec.value()));
  return p.string();
}

std::string desktop_exec_value(std::string_view program) {
  // Two layers of escaping apply, first for the quoted argument and then for the string value that
  // holds it. /a$b becomes "/a\$b" %f in the first loop and "/a\\$b" %f in the second.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += "\" %f";
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string shell_menu_mime_type(std::string_view ext) {
  if (ext == "exe") return "application/x-ms-dos-executable";
  if (ext == "msi") return "application/x-msi";
  return "application/x-tarnsight-" + std::string(ext);
}

fs::path shell_menu_entry_path(std::string_view ext) {
  return user_data_folder() / "applications" /
         ("tarnsight-inspect-" + std::string(ext) + ".desktop");
}

Expected<void, std::string> register_shell_menu() {
  auto program = current_exe_string();
  if (!program) return unexpected(program.error());
  return register_shell_menu_for(*program);
}

Expected<void, std::string> register_shell_menu_for(const std::string& program) {
  const std::string exec = desktop_exec_value(program);
  // A failure to make this folder shows up when the first entry is written.
  const fs::path apps = user_data_folder() / "applications";
  (void)make_folders(apps);
  // A failure stops at that extension; entries already written stay in place.
  for (std::string_view ext : kShellMenuExtensions) {
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Inspect with Tarnsight\n"
        "Icon=com.brindlecote.tarnsight\nExec=" +
        exec + "\nMimeType=" + shell_menu_mime_type(ext) + ";\nNoDisplay=true\nTerminal=false\n";
    if (auto w = write_atomically(shell_menu_entry_path(ext), entry); !w) {
      // Puts the extension that failed, such as ".msp: ", before the system's text.
      return unexpected("." + std::string(ext) + ": " + w.error());
    }
  }
  if (auto made = make_folders(mime_package_path().parent_path()); !made) return made;
  if (auto w = write_atomically(mime_package_path(), mime_package()); !w) return w;
  if (auto made = make_folders(icon_path().parent_path()); !made) return made;
  if (auto w = write_atomically(icon_path(), kAppLogoSvg); !w) return w;
  (void)spawn_detached("update-mime-database", {(user_data_folder() / "mime").string()});
  (void)spawn_detached("update-desktop-database", {apps.string()});
  // The files are in place by now, so a refresh that cannot be started does not fail the
  // registration.
  return {};
}

bool shell_menu_registered() {
  auto program = current_exe_string();
  return program && shell_menu_registered_for(*program);
}

bool shell_menu_registered_for(const std::string& program) {
  // One entry stands for the whole set; the others are not opened.
  std::ifstream in(shell_menu_entry_path("msi"));
  if (!in) return false;
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      // Exec lines in other groups, such as those of actions, are passed over.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (in_entry && line.rfind("Exec=", 0) == 0) {
      // The first Exec line of the group decides, compared in escaped form so nothing has to be
      // unescaped.
      return ascii_iequal(line.substr(5), desktop_exec_value(program));
    }
  }
  return false;
}

void remove_shell_menu() {
  std::error_code ec;
  // Removing a missing file is no error, so this may be repeated or follow a partial registration.
  for (std::string_view ext : kShellMenuExtensions) fs::remove(shell_menu_entry_path(ext), ec);
  fs::remove(mime_package_path(), ec);
  fs::remove(icon_path(), ec);
}

}  // namespace tarnsight::platform
