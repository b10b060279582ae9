// Files written into a folder held open by its descriptor. Every create,
// rename and removal is made relative to that descriptor, so a folder renamed
// or swapped for a link while a file is written never takes the file
// anywhere else. A file is written under a temporary name beside its final
// one and takes that name only when it is complete; a file that never gets
// there is removed again, whatever went wrong.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/expected.h"

namespace tarnsight::platform {

// A descriptor closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Opens `path` as a folder to hold (a link to a folder is followed here,
// once): the descriptor, or the errno.
Expected<Descriptor, int> hold_folder(const std::string& path);

// The folder `name` inside a held one, never through a link; made first when
// `create` is set and it is missing.
Expected<Descriptor, int> hold_folder_at(int folder, const std::string& name, bool create);

// The name of a temporary file beside a file being written:
// ".tarnsight-{process id}-{16 hexadecimal digits}.part", so that what a
// process killed mid-write left behind can be found by its id.
std::string temporary_file_name();

// Removes the temporary files that process `pid` left in `folder`, and in the
// folders below it down to `depth` more levels (never through a link), after
// it ended without removing them itself. At most `budget` entries are looked
// at.
void remove_temporary_files_of(const std::string& folder, int64_t pid, int depth,
                               uint64_t budget = 100000);

class FolderFile {
 public:
  enum class Replace : uint8_t { yes, no };
  enum class Flush : uint8_t { no, yes };

  // A new temporary file (mode `mode` before the umask) in the held folder,
  // whose descriptor is duplicated: the file, or the errno.
  static Expected<FolderFile, int> create(int folder, mode_t mode);

  FolderFile(FolderFile&& other) noexcept = default;
  FolderFile& operator=(FolderFile&& other) noexcept;
  FolderFile(const FolderFile&) = delete;
  FolderFile& operator=(const FolderFile&) = delete;
  // A file that never took its name is removed.
  ~FolderFile() { discard(); }

  int fd() const { return file_.get(); }
  int folder() const { return folder_.get(); }
  const std::string& temporary_name() const { return temporary_; }

  // Writes all of `bytes`: 0, or the errno.
  int write(std::span<const uint8_t> bytes);

  // The file takes `name` in its folder: with Flush::yes its bytes reach the
  // disk first and the folder's entry after. Replace::no refuses a name that
  // is taken (EEXIST). 0, or the errno; the temporary file is gone either way.
  int commit(const std::string& name, Replace replace, Flush flush);

  // Removes the temporary file now (done by the destructor too).
  void discard();

 private:
  FolderFile(Descriptor folder, Descriptor file, std::string temporary)
      : folder_(std::move(folder)), file_(std::move(file)), temporary_(std::move(temporary)) {}

  Descriptor folder_;
  Descriptor file_;
  std::string temporary_;  // empty once the file has its name or is removed
};

}  // namespace tarnsight::platform
