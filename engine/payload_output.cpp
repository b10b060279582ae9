#include "engine/payload_output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "base/file.h"
#include "base/text.h"

namespace tarnsight {

namespace {

constexpr int kNameAttempts = 16;

// The folder of a path ("." for a bare name).
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A short name of our own, whatever the destination's name: it must fit the
// file system's name limit beside a destination name that already does.
std::string temporary_name(const std::string& folder) {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != sizeof r) {
    static uint64_t counter = 0;
    r = (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter ^
        static_cast<uint64_t>(::time(nullptr));
  }
  return fmt::format("{}/.tarnsight-{:016x}.part", folder, r);
}

}  // namespace

PayloadFileSink::~PayloadFileSink() { discard(); }

bool PayloadFileSink::os_failure(int err) {
  discard();
  return fail(mode_ == Mode::UserFile ? fmt::format("{}: {}", path_, os_error_text(err))
                                      : os_error_text(err));
}

bool PayloadFileSink::check_destination() {
  if (checked_) return failure().empty();
  checked_ = true;
  target_ = path_;
  if (mode_ == Mode::PrivateFile) return true;
  const std::string not_regular = fmt::format("{}: not a regular file", path_);
  struct stat link {};
  if (::lstat(path_.c_str(), &link) != 0) {
    if (errno == ENOENT) return true;
    return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
  }
  struct stat st = link;
  if (S_ISLNK(link.st_mode)) {
    // The file the link names is replaced; the link stays.
    if (::stat(path_.c_str(), &st) != 0)
      return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return fail(not_regular);
    char resolved[PATH_MAX];
    if (!::realpath(path_.c_str(), resolved)) {
      return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
    }
    target_ = resolved;
  }
  // A FIFO or a device must never be opened for writing: it could block the
  // worker or take the bytes somewhere else.
  if (!S_ISREG(st.st_mode)) return fail(not_regular);
  // A file the user may not write is not replaced behind its back.
  if (::access(target_.c_str(), W_OK) != 0) {
    return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
  }
  keep_mode_ = st.st_mode & 07777;
  return true;
}

bool PayloadFileSink::open() {
  if (fd_ >= 0) return true;
  if (!check_destination()) return false;
  const std::string folder = folder_of(target_);
  const mode_t mode = mode_ == Mode::PrivateFile ? 0600 : 0666;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = temporary_name(folder);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temp_ = std::move(name);
      break;
    }
    if (errno != EEXIST) return os_failure(errno);
  }
  if (fd_ < 0) return os_failure(EEXIST);
  if (keep_mode_ && ::fchmod(fd_, *keep_mode_) != 0) return os_failure(errno);
  return true;
}

bool PayloadFileSink::expect(uint64_t size) {
  if (!check_destination()) return false;
  struct statvfs vfs {};
  if (fd_ < 0 && ::statvfs(folder_of(target_).c_str(), &vfs) == 0) {
    // The old file's bytes are given back only once the new one is complete.
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free < size) {
      return fail(
          fmt::format("The file comes to {} and that drive has {} free. Nothing was written.",
                      format_size(size), format_size(free)));
    }
  }
  return open();
}

bool PayloadFileSink::write(std::span<const uint8_t> bytes) {
  if (!failure().empty() || !open()) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_failure(errno);
    }
    done += static_cast<size_t>(n);
  }
  written_ += done;
  return true;
}

bool PayloadFileSink::finish() {
  if (!write({})) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return os_failure(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return os_failure(errno);
  temp_.clear();
  return true;
}

void PayloadFileSink::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace tarnsight
