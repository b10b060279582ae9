#include "platform/private_temp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"
#include "base/text.h"

namespace tarnsight::platform {

namespace fs = std::filesystem;

fs::path private_temp_folder_path() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return fs::path(runtime) / "Tarnsight";
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("Tarnsight-{}", ::getuid());
}

Expected<void, std::string> make_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const int err = errno;
  if (err != EEXIST) return unexpected(fmt::format("{}: {}", path.string(), os_error_text(err)));
  struct stat st {};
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
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

Expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                               std::span<const uint8_t> bytes) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(os_error_text(errno));
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) == 0) {
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free < bytes.size()) {
      ::close(fd);
      ::unlink(path.c_str());
      return unexpected(
          fmt::format("The file comes to {} and that drive has {} free. Nothing was written.",
                      format_size(bytes.size()), format_size(free)));
    }
  }
  // A failed write leaves no partial file behind.
  auto fail = [&](int err) -> Expected<void, std::string> {
    ::close(fd);
    ::unlink(path.c_str());
    return unexpected(os_error_text(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return unexpected(os_error_text(err));
  }
  return {};
}

}  // namespace tarnsight::platform
