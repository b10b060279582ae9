/*
 * Builds log lines and appends them to one per-user file, keeping no state between calls. Each
 * write works out the folder from the environment again, creates it if needed, moves an oversized
 * file aside, then opens, appends and closes. The time stamp is computed by plain arithmetic in
 * UTC, so no time zone setting affects it.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace tarnsight::platform {

namespace fs = std::filesystem;

namespace {

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years
// counted from 1 March of year 0).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Counting years from 1 March puts the leap day at a year's end. Day 0 becomes 719468: era 4,
  // day 135080 of the era, year 369, day 306 of that year, mp 10, so 1 January. January and
  // February belong to the next calendar year, giving 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

fs::path log_folder() {
  if (const char* lad = env_nonempty("LOCALAPPDATA")) return fs::path(lad) / "Tarnsight" / "logs";
  fs::path state;
  // A relative XDG_STATE_HOME is ignored and HOME is tried next.
  if (const char* xdg = env_nonempty("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else if (const char* home = env_nonempty("HOME")) {
    state = fs::path(home) / ".local" / "state";
  } else {
    std::error_code ec;
    state = fs::temp_directory_path(ec);
    if (ec) state = "/tmp";
  }
  return state / "Tarnsight" / "logs";
}

fs::path log_file_path() { return log_folder() / "tarnsight.log"; }

std::string log_timestamp(int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  int64_t days = unix_seconds / 86400;
  int64_t rest = unix_seconds % 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  // The largest int64_t gives a twelve-digit year, so the text still fits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(year),
                month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

std::string format_log_line(std::string_view level, std::string_view message, int64_t unix_seconds,
                            long pid) {
  std::string line = log_timestamp(unix_seconds);
  line += ' ';
  line += level;
  // A level longer than five characters is kept whole.
  for (size_t n = level.size(); n < 5; ++n) line += ' ';
  line += " [";
  line += std::to_string(pid);
  line += "] ";
  for (char c : message) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

void write_log_line(std::string_view level, std::string_view message) {
  try {
    const fs::path folder = log_folder();
    const fs::path file = folder / "tarnsight.log";
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    // The size is checked before the append, so the file may pass the limit by the line written
    // next.
    if (::stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kLogRotateBytes) {
      fs::path rotated = file;
      rotated.replace_extension("log.1");
      ::rename(file.c_str(), rotated.c_str());  // replaces an older rotated file
    }
    // A link in place of the log file makes the open fail, and the line is dropped.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line =
        format_log_line(level, message, static_cast<int64_t>(std::time(nullptr)), ::getpid());
    // One write per line: appends of several processes do not interleave.
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

}  // namespace tarnsight::platform
