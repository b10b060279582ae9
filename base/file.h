// The operating-system calls behind the file byte source: open a regular file
// for reading, positional reads, and the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnsight {

struct OpenedFile {
  int fd = -1;        // owned by the caller once returned
  uint64_t size = 0;  // taken once, at open
};

// Outcome of a system call: 0 on success, else the errno value; `not_regular`
// marks a file that exists but is neither a regular file nor a directory.
struct FileOpenResult {
  OpenedFile file;
  int error = 0;
  bool not_regular = false;
};

// Opens `path` read-only without blocking (a FIFO never waits for a writer) and
// refuses anything but a regular file: a directory gives EISDIR, any other
// kind `not_regular`. The descriptor is closed before a refusal returns.
FileOpenResult open_regular_file(const std::string& path);

// One positional read, retried on EINTR. Returns the byte count or -errno.
int64_t read_file_at(int fd, uint64_t offset, void* buffer, size_t length);

void close_file(int fd);

// The system's English description of an error code followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace tarnsight
