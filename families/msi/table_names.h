// Which tables Windows Installer and the common authoring tools define, and
// picking install paths that lie in a Program Files folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsight::msi {

// True for a custom or vendor table: a name on neither list of known tables
// (compared byte for byte).
bool standard_table_kind(std::string_view table);

// True for the tables whose rows the report reads itself.
bool is_interpreted_table(std::string_view table);

// Moves `pos` to the next text holding "\Program Files" (case-sensitive) and
// answers a copy of it, leaving `pos` just past it; none at the end.
std::optional<std::string> first_program_files_path(std::vector<std::string>::const_iterator& pos,
                                                    std::vector<std::string>::const_iterator end);

}  // namespace tarnsight::msi
