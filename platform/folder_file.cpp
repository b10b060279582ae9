/*
 * Builds a file under a temporary name inside its target folder and renames it into place once it
 * is complete. FolderFile::create opens the temporary file, write fills it, and commit closes and
 * renames it, while discard removes it. These steps go through a held folder descriptor, so they
 * keep to the same folder even if its path changes meanwhile. remove_temporary_files_of clears
 * files left behind under a process id and depends on the name shape that temporary_file_name
 * makes.
 */
#include "platform/folder_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace tarnsight::platform {

namespace {

constexpr int kNameAttempts = 16;

// renameat without replacing: renameat2's own flag where the file system
// has it, else a link and an unlink, else a look first (a race only with
// another writer of the same folder).
int rename_no_replace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL can mean that the file system lacks the flag, and ENOSYS that the kernel lacks the
  // call. Other errors, such as EEXIST, are final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st {};
  if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Descriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Expected<Descriptor, int> hold_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return Descriptor(fd);
}

Expected<Descriptor, int> hold_folder_at(int folder, const std::string& name, bool create) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC;
  int fd = ::openat(folder, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST here means the entry was made by someone else since the first open. The second open
    // decides whether it is a folder.
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return unexpected(errno);
    fd = ::openat(folder, name.c_str(), kFlags);
  }
  if (fd < 0) return unexpected(errno);
  return Descriptor(fd);
}

std::string temporary_file_name() {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != sizeof r) {
    static uint64_t counter = 0;
    r = (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter ^
        static_cast<uint64_t>(::time(nullptr));
  }
  // Process id 4242 with r = 255 gives ".tarnsight-4242-00000000000000ff.part".
  return fmt::format(".tarnsight-{}-{:016x}.part", ::getpid(), r);
}

namespace {

void remove_below(int folder, const std::string& prefix, int depth, uint64_t& budget) {
  // closedir closes the descriptor its stream was opened on, so the stream gets a duplicate and
  // the caller's stays open.
  const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (budget > 0) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    // The budget is shared by the whole walk and counts entries looked at, dot entries included,
    // not files removed.
    --budget;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && name.starts_with(prefix) && name.ends_with(".part")) {
      ::unlinkat(folder, name.c_str(), 0);
    } else if (S_ISDIR(st.st_mode) && depth > 0) {
      folders.push_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : folders) {
    // Opening refuses links, so a folder swapped for a link since the listing is not entered.
    auto below = hold_folder_at(folder, name, false);
    if (below) remove_below(below->get(), prefix, depth - 1, budget);
  }
}

}  // namespace

void remove_temporary_files_of(const std::string& folder, int64_t pid, int depth, uint64_t budget) {
  auto held = hold_folder(folder);
  if (!held) return;
  // The dash after the process id keeps 12 from matching the files of 123.
  remove_below(held->get(), fmt::format(".tarnsight-{}-", pid), depth, budget);
}

Expected<FolderFile, int> FolderFile::create(int folder, mode_t mode) {
  // The duplicate lets the caller close its own descriptor while the file is still being written.
  Descriptor held(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!held.valid()) return unexpected(errno);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = temporary_file_name();
    const int fd = ::openat(held.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return FolderFile(std::move(held), Descriptor(fd), std::move(name));
    if (errno != EEXIST) return unexpected(errno);
  }
  return unexpected(EEXIST);
}

FolderFile& FolderFile::operator=(FolderFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
  }
  return *this;
}

int FolderFile::write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    // Zero progress counts as an error, or the loop could spin without end.
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// With Flush::yes the data is flushed before the rename, so that the final name does not appear
// ahead of its contents. The object is spent either way: a failure discards the temporary file,
// and success releases the folder.
int FolderFile::commit(const std::string& name, Replace replace, Flush flush) {
  int err = 0;
  if (flush == Flush::yes && ::fsync(file_.get()) != 0) err = errno;
  const int fd = file_.release();
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    if (replace == Replace::yes) {
      if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name.c_str()) != 0) {
        err = errno;
      }
    } else {
      err = rename_no_replace(folder_.get(), temporary_, name);
    }
  }
  if (err != 0) {
    discard();
    return err;
  }
  temporary_.clear();
  // The file is complete and in place; the folder's flush only makes its new
  // entry outlast a power cut, and a file system that cannot flush a folder
  // has nothing more to do.
  if (flush == Flush::yes) ::fsync(folder_.get());
  folder_.reset();
  return 0;
}

void FolderFile::discard() {
  file_.reset();
  // The unlink needs the folder's descriptor, so that is released last. The emptied fields make a
  // second call do nothing.
  if (!temporary_.empty() && folder_.valid()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  temporary_.clear();
  folder_.reset();
}

}  // namespace tarnsight::platform
