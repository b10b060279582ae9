/*
 * Saves to a path the user chooses, in two ways: composed text is written by this process, while
 * an embedded payload is written by an engine job that is given the path. Both ask the passed-in
 * picker first, offering a name that went through safe_file_name. A dismissed picker is an
 * ordinary result, not an error, and nothing is opened or started before it answers.
 */
#include "app/save_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/file_names.h"
#include "base/file.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

// O_TRUNC empties an existing file on opening, so old contents never remain behind shorter new
// ones. Success is reported only after the close, which can still bring a write error.
Expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                             std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return unexpected(os_error_text(errno));
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause of the failed write is kept first.
      const int e = errno;
      ::close(fd);
      return unexpected(os_error_text(e));
    }
    // write may take less than it was offered: after 4096 of 10000 bytes, the next round offers
    // the other 5904.
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::string save_filter_extension(std::string_view name) {
  // "notes.tar.gz" gives "gz", while "notes", "notes." and "notes.markdown" all give "txt".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "txt";
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return "txt";
  return std::string(ext);
}

std::string save_filter_name(std::string_view extension) {
  std::string out(extension);
  for (char& c : out) {
    // Only ASCII letters change, so multi-byte UTF-8 characters stay whole: "json" becomes "JSON".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

Expected<bool, std::string> save_text_as_blocking(const platform::DialogOwner& owner,
                                                  const std::string& default_name,
                                                  const std::string& contents,
                                                  const SavePicker& pick) {
  const std::string ext = save_filter_extension(default_name);
  const auto chosen = pick(platform::SaveRequest{owner, "Save", safe_file_name(default_name),
                                                 platform::SaveFilter{save_filter_name(ext), ext}});
  if (!chosen) return false;
  if (auto w = write_whole_file(*chosen, contents); !w) {
    return unexpected(utf8_lossy(chosen->string()) + ": " + w.error());
  }
  return true;
}

Expected<std::optional<uint64_t>, std::string> save_payload_as_blocking(
    const platform::DialogOwner& owner, const std::string& path, const std::string& payload_id,
    const std::string& suggested_name, const SavePicker& pick, const RunOptions& options) {
  const auto chosen = pick(platform::SaveRequest{owner, "Save embedded file",
                                                 safe_file_name(suggested_name), std::nullopt});
  if (!chosen) return std::optional<uint64_t>();
  auto written =
      run_engine_job(job::ExtractTo{path, payload_id, utf8_lossy(chosen->string())}, options);
  // The job's error is passed on unchanged, whereas the text save puts the chosen path in front.
  if (!written) return unexpected(std::move(written).error());
  return std::optional<uint64_t>(*written);
}

}  // namespace tarnsight
