// Values placed into generated PowerShell text.
#pragma once

#include <string>
#include <string_view>

namespace tarnsight {

// The text made safe inside a PowerShell single-quoted string: each of the
// five characters PowerShell takes as a single quote (U+0027, U+2018, U+2019,
// U+201A, U+201B) is doubled, each as itself, so the string holds the value
// exactly. Nothing else changes.
std::string powershell_single_quoted(std::string_view text);

// The text without the control characters U+0000-U+001F and U+007F-U+009F.
std::string strip_control_characters(std::string_view text);

// A value from the inspected file, fit for both a comment line and a
// single-quoted string of a generated script: control characters removed,
// then quotes doubled.
std::string powershell_script_value(std::string_view text);

}  // namespace tarnsight
