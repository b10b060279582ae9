// Values of the [Startup] section of an InstallShield launcher's Setup.ini.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnsight {

// The first key line of [Startup] (key in either letter case): its value cut
// at a TAB, then at " ;", trimmed; none when absent or empty.
std::optional<std::string> setup_ini_value(const std::optional<std::string>& text,
                                           std::string_view key);

// Setup.ini bytes as text: UTF-16LE after FF FE, else ISO-8859-1.
std::string setup_ini_text(std::span<const uint8_t> bytes);

}  // namespace tarnsight
