#include "engine/payload_output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/text.h"

namespace tarnsight {

PayloadFileSink::~PayloadFileSink() {
  if (fd_ >= 0) discard();
}

bool PayloadFileSink::os_failure(int err) {
  discard();
  return fail(mode_ == Mode::UserFile ? fmt::format("{}: {}", path_, os_error_text(err))
                                      : os_error_text(err));
}

bool PayloadFileSink::open() {
  if (fd_ >= 0) return true;
  if (mode_ == Mode::PrivateFile) {
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(os_error_text(errno));
    touched_ = true;
    return true;
  }
  const std::string not_regular = fmt::format("{}: not a regular file", path_);
  // A FIFO or a device must never be opened for writing: it could block the
  // worker or take the bytes somewhere else.
  struct stat before {};
  if (::stat(path_.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return fail(not_regular);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    touched_ = true;
    return true;
  }
  if (errno != EEXIST) return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
  fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENXIO) return fail(not_regular);
    return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return fail(not_regular);
  }
  return true;
}

bool PayloadFileSink::expect(uint64_t size) {
  if (!open()) return false;
  expected_ = true;
  struct stat st {};
  struct statvfs vfs {};
  if (::fstat(fd_, &st) == 0 && ::fstatvfs(fd_, &vfs) == 0) {
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize +
                          static_cast<uint64_t>(st.st_size);  // its old bytes are given back
    if (free < size) {
      const int fd = fd_;
      fd_ = -1;
      ::close(fd);
      if (touched_) ::unlink(path_.c_str());
      touched_ = false;
      return fail(fmt::format("The file comes to {} and that drive has {} free. Nothing was written.",
                              format_size(size), format_size(free)));
    }
  }
  return true;
}

bool PayloadFileSink::write(std::span<const uint8_t> bytes) {
  if (!open()) return false;
  if (!touched_) {
    if (::ftruncate(fd_, 0) != 0) return os_failure(errno);
    touched_ = true;
  }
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
  if (::close(fd) != 0) {
    const int err = errno;
    if (touched_) ::unlink(path_.c_str());
    return fail(mode_ == Mode::UserFile ? fmt::format("{}: {}", path_, os_error_text(err))
                                        : os_error_text(err));
  }
  return true;
}

void PayloadFileSink::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (touched_) ::unlink(path_.c_str());
  touched_ = false;
}

}  // namespace tarnsight
