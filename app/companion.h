// The companion application, Peregrim: finding its program and handing it a
// file, an embedded payload being first extracted into a folder of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/engine_runner.h"

namespace tarnsight {

// $LOCALAPPDATA/Peregrim/Peregrim.exe, then $ProgramFiles/…, the first that is
// a regular file after links; unset variables are skipped.
std::optional<std::filesystem::path> find_companion_exe();

// SipHash-1-3 with the given key words.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes);

// "peregrim" + 16 lower-case hex digits of SipHash-1-3 (keys 0) over the path,
// 0xFF, the payload id, 0xFF.
std::string companion_folder_name(const std::string& path, const std::string& payload_id);

// Extracts the payload when one is named, then starts the companion with the
// file; null (the JSON text) or one sentence.
Expected<void, std::string> open_in_peregrim_blocking(
    const std::string& path, const std::optional<std::string>& payload_id,
    const std::optional<std::string>& payload_name, const RunOptions& options = {});

}  // namespace tarnsight
