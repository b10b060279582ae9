// The right-click entry "Inspect with Tarnsight" for installer files, kept as
// freedesktop desktop entries (one per extension) in the user's applications
// folder, with the MIME types they name and the application icon.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tarnsight::platform {

inline constexpr std::string_view kShellMenuExtensions[] = {
    "exe", "msi", "msp", "mst", "msm", "msix", "msixbundle", "appx", "appxbundle"};

// $XDG_DATA_HOME (an absolute path), else ~/.local/share.
std::filesystem::path user_data_folder();

// The running program's path, or the system's text.
Expected<std::string, std::string> current_exe_string();

// The Exec value for a program: the path in double quotes (", `, $ and \
// escaped with a backslash, % doubled) and " %f", then every backslash doubled.
std::string desktop_exec_value(std::string_view program);

// The MIME type a desktop entry names for an extension.
std::string shell_menu_mime_type(std::string_view extension);

// The entry's file for an extension.
std::filesystem::path shell_menu_entry_path(std::string_view extension);

// Writes the entry for every extension (in order), the MIME package and the
// icon, then refreshes the desktop and MIME databases; the first failure's text.
Expected<void, std::string> register_shell_menu();
Expected<void, std::string> register_shell_menu_for(const std::string& program);

// Whether the msi entry's Exec value names this very program (A–Z case ignored).
bool shell_menu_registered();
bool shell_menu_registered_for(const std::string& program);

// Removes the nine entries, the MIME package and the icon, ignoring failures.
void remove_shell_menu();

}  // namespace tarnsight::platform
