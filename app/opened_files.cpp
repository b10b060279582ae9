#include "app/opened_files.h"

#include <sys/stat.h>

namespace tarnsight {

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino)};
}

void OpenedFiles::record(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  stamps_.insert_or_assign(path, stamp);
}

std::optional<std::string> OpenedFiles::changed(const std::string& path) const {
  std::optional<FileStamp> then;
  {
    std::lock_guard lock(mutex_);
    if (auto it = stamps_.find(path); it != stamps_.end()) then = it->second;
  }
  if (!then) return std::nullopt;
  const std::optional<FileStamp> now = file_stamp(path);
  if (!now || *now == *then) return std::nullopt;
  return std::string(kChangedFileText);
}

}  // namespace tarnsight
