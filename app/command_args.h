// Decoding a command's arguments, with the one wording every command uses for
// a missing or unreadable argument.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tarnsight {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The argument's value, or the invalid-args sentence for a missing key.
Expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args,
                                                          std::string_view command,
                                                          std::string_view key);

}  // namespace tarnsight
