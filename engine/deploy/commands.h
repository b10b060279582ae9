// Ready-made silent install and uninstall command lines, by installer kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// At most two entries, the install entry first; an entry with a command line
// is "likely", one without is "cant-tell". A kind without a row gives none.
std::vector<InstallCommand> silent_commands(const Report& report, std::string_view file_name);

// The name for a cmd command line: wrapped in double quotes when it holds
// Unicode white space or one of & ( ) ^ ; , =, else unchanged. Nothing inside
// is escaped.
std::string quote_for_cmd(std::string_view name);

// An install folder fit for a command line, from a fact value: the text
// before " (the ", trimmed, without trailing backslashes; only a drive path
// (C:\...) or a path starting with "%" is accepted, and never one holding
// "{", "$" or "[".
std::optional<std::string> folder_for_command(std::optional<std::string_view> value);

}  // namespace tarnsight
