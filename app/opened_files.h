// The files the page has reports of, as they were when each report was made:
// size, modification time and identity. Every later read of such a file
// compares them first, so that a file changed on disk is never read as if it
// were the one the report describes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnsight {

inline constexpr std::string_view kChangedFileText =
    "This file changed on disk after it was opened. Open it again to see the new file.";

struct FileStamp {
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The path's stamp now (links followed); none when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

class OpenedFiles {
 public:
  // What the file is like as its report is made; replaces an earlier record.
  void record(const std::string& path, const FileStamp& stamp);
  // The changed-file sentence when the path has a record and its stamp now
  // differs. A path without a record, or one that cannot be read any more
  // (deleted), answers nothing: the command then says what it finds.
  std::optional<std::string> changed(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FileStamp> stamps_;
};

}  // namespace tarnsight
