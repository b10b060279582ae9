// MSI launch conditions that let a package install on only one word size of
// Windows, read from the condition's own text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnsight {

enum class WordSizeLimit : uint8_t { None, Only32Bit, Only64Bit };

// "VersionNT64" allows only 64-bit Windows; "NOT VersionNT64" and
// 'VersionNT64 = ""' allow only 32-bit Windows. The operator NOT is read in
// any letter case and the whole condition may stand in parentheses; property
// names are case-sensitive, as Windows Installer reads them. Anything else
// (a condition that combines several tests, too) is no limit.
WordSizeLimit launch_condition_word_size(std::string_view condition);

}  // namespace tarnsight
