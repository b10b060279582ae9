// The log: one text file per user, one line per call, rotated once past 1 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnsight::platform {

// $LOCALAPPDATA/Tarnsight/logs when LOCALAPPDATA is set; else Tarnsight/logs
// under $XDG_STATE_HOME (default ~/.local/state); the temporary folder when
// neither a state folder nor a home folder is known.
std::filesystem::path log_folder();

// log_folder()/tarnsight.log
std::filesystem::path log_file_path();

// Appends one line. Never fails towards the caller: a line that cannot be
// written is lost.
void write_log_line(std::string_view level, std::string_view message);

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since 1970 (negative counts as 0).
std::string log_timestamp(int64_t unix_seconds);

// One complete line with its line feed: time, level padded to five
// characters, "[pid]", and the message with four blanks after each inner line feed.
std::string format_log_line(std::string_view level, std::string_view message, int64_t unix_seconds,
                            long pid);

inline constexpr uint64_t kLogRotateBytes = 1048576;

}  // namespace tarnsight::platform
