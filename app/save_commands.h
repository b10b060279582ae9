// Saving from the window: a text the page composed, or one embedded payload
// written by an engine worker, each to a file the user picks in the native
// save dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine_runner.h"
#include "platform/desktop_services.h"

namespace tarnsight {

// Shows the save dialog (or stands in for it) and answers the chosen path.
using SavePicker =
    std::function<std::optional<std::filesystem::path>(const platform::SaveRequest&)>;

// After the last "." of the whole name, when 1 to 5 bytes long, case kept;
// else "txt".
std::string save_filter_extension(std::string_view default_name);

// The extension with a to z upper-cased.
std::string save_filter_name(std::string_view extension);

// true: written; false: cancelled.
Expected<bool, std::string> save_text_as_blocking(const platform::DialogOwner& owner,
                                                  const std::string& default_name,
                                                  const std::string& contents,
                                                  const SavePicker& pick);

// The bytes written, or none when cancelled.
Expected<std::optional<uint64_t>, std::string> save_payload_as_blocking(
    const platform::DialogOwner& owner, const std::string& path, const std::string& payload_id,
    const std::string& suggested_name, const SavePicker& pick, const RunOptions& options = {});

}  // namespace tarnsight
