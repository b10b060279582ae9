/*
 * Works out the per-user temporary folder and creates or checks it. mkdir is tried first and the
 * checks run only when the name is taken, so there is no gap between asking whether the folder
 * exists and making it.
 */
#include "platform/private_temp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"

namespace tarnsight::platform {

namespace fs = std::filesystem;

std::optional<fs::path> former_private_temp_folder_path() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return fs::path(runtime) / "Tarnsight";
  }
  return std::nullopt;
}

fs::path private_temp_folder_path() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("Tarnsight-{}", ::getuid());
}

Expected<void, std::string> make_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Saved at once, since later calls may change errno.
  const int err = errno;
  if (err != EEXIST) return unexpected(fmt::format("{}: {}", path.string(), os_error_text(err)));
  struct stat st {};
  // lstat describes a link itself, so a link to a good folder is refused too; mode 0750 fails on
  // the group bits.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return unexpected(fmt::format("{}: not a private folder of this user", path.string()));
  }
  return {};
}

Expected<fs::path, std::string> private_temp_folder() {
  fs::path path = private_temp_folder_path();
  if (auto made = make_private_folder(path); !made) return unexpected(made.error());
  return path;
}

bool path_is_within(const fs::path& path, const fs::path& folder) {
  // Only the text is compared; links are not resolved. /a/bc is not within /a/b, since whole
  // components must match.
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

}  // namespace tarnsight::platform
