#include "engine/payload_output.h"

#include <fcntl.h>
#include <fmt/format.h>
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

// The folder of a path ("." for a bare name) and the name in it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PayloadFileSink::~PayloadFileSink() { discard(); }

std::string PayloadFileSink::temporary_path() const {
  if (!file_) return {};
  return split_path(target_).first + "/" + file_->temporary_name();
}

bool PayloadFileSink::os_failure(int err) {
  discard();
  return fail(mode_ == Mode::UserFile ? fmt::format("{}: {}", path_, os_error_text(err))
                                      : os_error_text(err));
}

bool PayloadFileSink::check_destination() {
  if (checked_) return failure().empty();
  checked_ = true;
  target_ = path_;
  if (mode_ == Mode::UserFile) {
    const std::string not_regular = fmt::format("{}: not a regular file", path_);
    struct stat link {};
    if (::lstat(path_.c_str(), &link) != 0) {
      if (errno != ENOENT) return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
    } else {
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
      // A FIFO or a device must never be opened for writing: it could block
      // the worker or take the bytes somewhere else.
      if (!S_ISREG(st.st_mode)) return fail(not_regular);
      // A file the user may not write is not replaced behind its back.
      if (::access(target_.c_str(), W_OK) != 0) {
        return fail(fmt::format("{}: {}", path_, os_error_text(errno)));
      }
      keep_mode_ = st.st_mode & 07777;
    }
  }
  // From here on everything happens in this folder, whatever its path comes
  // to name meanwhile.
  auto [folder, name] = split_path(target_);
  auto held = platform::hold_folder(folder);
  if (!held) {
    return fail(mode_ == Mode::UserFile ? fmt::format("{}: {}", path_, os_error_text(held.error()))
                                        : os_error_text(held.error()));
  }
  folder_ = std::move(*held);
  name_ = std::move(name);
  return true;
}

bool PayloadFileSink::open() {
  if (file_) return true;
  if (!check_destination()) return false;
  auto created =
      platform::FolderFile::create(folder_.get(), mode_ == Mode::PrivateFile ? 0600 : 0666);
  if (!created) return os_failure(created.error());
  file_.emplace(std::move(*created));
  if (keep_mode_ && ::fchmod(file_->fd(), *keep_mode_) != 0) return os_failure(errno);
  return true;
}

bool PayloadFileSink::expect(uint64_t size) {
  if (!check_destination()) return false;
  struct statvfs vfs {};
  if (!file_ && ::fstatvfs(folder_.get(), &vfs) == 0) {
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
  if (const int err = file_->write(bytes); err != 0) return os_failure(err);
  written_ += bytes.size();
  return true;
}

bool PayloadFileSink::finish() {
  if (!write({})) return false;
  // The user's file replaces an older one only once its bytes are on the
  // disk; a work copy is read at once and never outlives the run.
  const auto flush =
      mode_ == Mode::UserFile ? platform::FolderFile::Flush::yes : platform::FolderFile::Flush::no;
  const int err = file_->commit(name_, platform::FolderFile::Replace::yes, flush);
  file_.reset();
  if (err != 0) return os_failure(err);
  return true;
}

void PayloadFileSink::discard() { file_.reset(); }

}  // namespace tarnsight
