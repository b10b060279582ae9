// The operating system as the diagnostics text names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnsight::platform {

// PRETTY_NAME of an os-release text, its quotes and backslash escapes undone;
// none when the text has no such line.
std::optional<std::string> os_release_pretty_name(std::string_view os_release_text);

// "{PRETTY_NAME} (kernel {release})" from /etc/os-release, else
// /usr/lib/os-release ("Linux" when the file has no PRETTY_NAME), or "linux"
// when neither file can be read.
std::string os_description();

}  // namespace tarnsight::platform
