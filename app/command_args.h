// Decoding a command's arguments: one JSON object (or raw bytes) read with the
// strict reader, each argument by its key, with the one wording every command
// uses for a missing or unreadable argument.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "model/report.h"

namespace tarnsight {

// One argument's refusal, already worded for the page.
using ArgError = std::string;
template <class T>
using Arg = Expected<T, ArgError>;

class CommandArgs {
 public:
  // The payload of a call: JSON text, or raw bytes when `bytes` is set.
  // `first_key` names the command's first argument (empty: none), which the
  // refusals of a payload that is not an object name.
  static Arg<CommandArgs> parse(std::string_view command, std::string_view first_key,
                                std::string_view payload, bool bytes);

  Arg<std::string> text(std::string_view key) const;
  Arg<std::optional<std::string>> optional_text(std::string_view key) const;
  Arg<bool> boolean(std::string_view key) const;
  Arg<std::optional<bool>> optional_boolean(std::string_view key) const;
  Arg<uint64_t> u64(std::string_view key) const;
  Arg<std::vector<std::string>> texts(std::string_view key) const;
  // Null or absent: none.
  Arg<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
  Arg<std::vector<uint8_t>> bytes(std::string_view key) const;
  Arg<Report> report(std::string_view key) const;

  // The whole argument object, for callers that read a shape of their own.
  const nlohmann::json& object() const { return object_; }

  // "invalid args `{key}` for command `{name}`: {message}"
  ArgError invalid(std::string_view key, std::string_view message) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  ArgError missing(std::string_view key) const;

  std::string command_;
  nlohmann::json object_ = nlohmann::json::object();
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The argument's value, or the invalid-args sentence for a missing key.
Expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args,
                                                          std::string_view command,
                                                          std::string_view key);

}  // namespace tarnsight
