/*
 * Tells whether a file is still the one a report was made from. file_stamp takes the present
 * state, stamp_text writes such states into a text that travels with the report, and stamp_in
 * finds one path's entry in it again. OpenedFiles keeps the last state per path as a fallback, and
 * changed compares the chosen earlier state with a new one.
 */
#include "app/opened_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <functional>

namespace tarnsight {

namespace {

// The key of a path inside one desktop run: the page hands stamps back to
// the process that made them.
uint64_t path_key(const std::string& path) { return std::hash<std::string>{}(path); }

// The next unsigned or signed decimal up to `end` in `text` from `at`.
template <class T>
bool take_number(std::string_view text, size_t& at, char end, T& out) {
  const size_t stop = text.find(end, at);
  const size_t last = stop == std::string_view::npos ? text.size() : stop;
  const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + last, out);
  // The number must fill the whole field: "12a" and an empty field both fail, and the position
  // then stays where it was.
  if (ec != std::errc() || ptr != text.data() + last) return false;
  at = last + 1;
  return true;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{
      static_cast<uint64_t>(st.st_size),        static_cast<int64_t>(st.st_mtim.tv_sec),
      static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
      static_cast<int64_t>(st.st_ctim.tv_nsec), static_cast<uint64_t>(st.st_dev),
      static_cast<uint64_t>(st.st_ino)};
}

std::string stamp_text(const std::vector<std::pair<std::string, FileStamp>>& files) {
  std::string out;
  for (const auto& [path, s] : files) {
    if (!out.empty()) out += ',';
    // Only the path's hash is written, so commas or colons in a path can't break the format.
    out += fmt::format("{:x}:{}.{}.{}.{}.{}.{}.{}", path_key(path), s.size, s.modified_seconds,
                       s.modified_nanoseconds, s.changed_seconds, s.changed_nanoseconds, s.device,
                       s.inode);
  }
  return out;
}

std::optional<FileStamp> stamp_in(std::string_view text, const std::string& path) {
  const std::string key = fmt::format("{:x}:", path_key(path));
  for (size_t at = 0; at < text.size();) {
    // The last entry has no comma after it; find then gives npos, which min turns into the text's
    // length.
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string_view entry = text.substr(at, end - at);
    at = end + 1;
    // The key ends in its colon, so "1f:" does not match an entry that starts with "1f2:".
    if (!entry.starts_with(key)) continue;
    FileStamp s;
    size_t i = key.size();
    // All seven fields must parse and nothing may follow: an eighth field leaves i inside the
    // entry. An entry that fails is passed over and the search goes on.
    if (take_number(entry, i, '.', s.size) && take_number(entry, i, '.', s.modified_seconds) &&
        take_number(entry, i, '.', s.modified_nanoseconds) &&
        take_number(entry, i, '.', s.changed_seconds) &&
        take_number(entry, i, '.', s.changed_nanoseconds) && take_number(entry, i, '.', s.device) &&
        take_number(entry, i, '.', s.inode) && i >= entry.size()) {
      return s;
    }
  }
  return std::nullopt;
}

void OpenedFiles::record(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  stamps_.insert_or_assign(path, stamp);
}

std::optional<std::string> OpenedFiles::changed(
    const std::string& path, const std::optional<std::string>& report_stamp) const {
  std::optional<FileStamp> then;
  if (report_stamp) then = stamp_in(*report_stamp, path);
  // Also reached when a stamp text was given but has no usable entry for this path.
  if (!then) {
    // The lock covers the lookup only; the file system is asked after it is released.
    std::lock_guard lock(mutex_);
    if (auto it = stamps_.find(path); it != stamps_.end()) then = it->second;
  }
  if (!then) return std::nullopt;
  const std::optional<FileStamp> now = file_stamp(path);
  // Device and inode take part in the comparison, so a different file put under the same path is
  // noticed even when its size matches.
  if (!now || *now == *then) return std::nullopt;
  return std::string(kChangedFileText);
}

}  // namespace tarnsight
