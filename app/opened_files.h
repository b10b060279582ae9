// The files the page has reports of, as they were when each report was made:
// size, modification and change times and identity. Every later read of such
// a file compares them first, so that a file changed on disk is never read as
// if it were the one the report describes.
//
// Each report carries the stamp of the files it was made from as one text,
// which the page sends back with every later read of that report: a report
// is compared with its own files, even when another tab has opened the same
// path again since. A read without a stamp is compared with the path's last
// record.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnsight {

inline constexpr std::string_view kChangedFileText =
    "This file changed on disk after it was opened. Open it again to see the new file.";

struct FileStamp {
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  // The inode's change time: a rewrite that puts the modification time back
  // still moves it.
  int64_t changed_seconds = 0;
  int64_t changed_nanoseconds = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The path's stamp now (links followed); none when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

// A report's stamp: one entry per file it was made from, "{key}:{size}.
// {modified s}.{modified ns}.{changed s}.{changed ns}.{device}.{inode}" with
// the key a hash of the path, entries joined by ",".
std::string stamp_text(const std::vector<std::pair<std::string, FileStamp>>& files);

// The stamp that a report's stamp text holds for `path`, if it holds one.
std::optional<FileStamp> stamp_in(std::string_view text, const std::string& path);

class OpenedFiles {
 public:
  // What the file is like as its report is made; replaces an earlier record.
  void record(const std::string& path, const FileStamp& stamp);
  // The changed-file sentence when the path's stamp now differs from the one
  // the report's stamp text holds for it, else from the path's record. A
  // path with neither, or one that cannot be read any more (deleted),
  // answers nothing: the command then says what it finds.
  std::optional<std::string> changed(const std::string& path,
                                     const std::optional<std::string>& report_stamp = {}) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FileStamp> stamps_;
};

}  // namespace tarnsight
