#include "app/command_args.h"

#include <fmt/format.h>

namespace tarnsight {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args,
                                                          std::string_view command,
                                                          std::string_view key) {
  if (args.is_object()) {
    const auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  return unexpected(invalid_args_text(
      key, command, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace tarnsight
