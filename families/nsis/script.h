// The script as NSIS syntax: one line per script entry, and the whole listing
// with sections, functions, labels and entry numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "families/nsis/header.h"

namespace tarnsight::nsis {

struct ProgramModel;

// The entry (below the entry count) as one line, jump targets named from `names`.
std::string render_instruction(const NsisHeader& header, uint64_t entry,
                               const std::map<uint64_t, std::string>& names);
// Between double quotes, else single quotes, else backquotes; never escaped.
std::string quote_for_script(std::string_view text);
std::string quoted_string_param(const NsisHeader& header, const std::array<int32_t, 6>& params,
                                unsigned index);
std::string jump_label_text(const std::map<uint64_t, std::string>& names, int32_t value);
// The whole script, at most 40,000 instruction lines.
std::string write_script_listing(const ProgramModel& model);
// Whether any entry, reached or not, is SetRegView 64 (the first 10,000
// SetRegView entries are read).
bool calls_set_reg_view_64(const NsisHeader& header);

}  // namespace tarnsight::nsis
