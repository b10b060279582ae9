// The file byte tools: a range of a file's bytes, a byte search and the
// file's hashes. Each call opens the file itself, read-only, and keeps
// nothing after it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tarnsight {

inline constexpr uint64_t kReadRangeMax = 16777216;
inline constexpr size_t kFindReadSize = 8388608;
inline constexpr size_t kHashReadSize = 1048576;

// At most 16 MiB from `offset`; empty at or past the end, or for length 0.
Expected<std::vector<uint8_t>, std::string> read_range_blocking(const std::string& path,
                                                                uint64_t offset, uint64_t length);

// The lowest offset at or after `from` where the pattern occurs.
Expected<std::optional<uint64_t>, std::string> find_bytes_blocking(
    const std::string& path, const std::vector<uint8_t>& pattern, uint64_t from);

// {"sha256":…,"sha1":…}
Expected<std::string, std::string> hash_file_blocking(const std::string& path);

// "{path}: {system text}" for a file that cannot be opened as a regular file
// ("{path}: not a file" for one that is neither that nor a folder).
std::string open_failure_text(const std::string& path, int error, bool not_regular);

}  // namespace tarnsight
