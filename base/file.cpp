/*
 * Wraps the POSIX calls that open, read and close a file, and hands errno back as a plain value,
 * so callers need not read it themselves.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnsight {

FileOpenResult open_regular_file(const std::string& path) {
  FileOpenResult r;
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal before fstat can
  // refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Copied before close, which may overwrite errno.
    r.error = errno;
    ::close(fd);
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.error = EISDIR;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    r.not_regular = true;
    return r;
  }
  r.file.fd = fd;
  r.file.size = static_cast<uint64_t>(st.st_size);
  return r;
}

int64_t read_file_at(int fd, uint64_t offset, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return n;
    // The negative sign keeps a failure apart from 0, which pread returns at the end of the file.
    if (errno != EINTR) return -static_cast<int64_t>(errno);
  }
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string os_error_text(int code) {
  const char* desc = strerrordesc_np(code);
  std::string text = desc ? desc : "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnsight
