/*
 * Reads a command's arguments out of its JSON payload and words the refusals. parse comes first:
 * it checks the payload and keeps the object and the command name. The typed getters then go
 * through find, and a missing key or a reader's complaint comes back through missing or invalid,
 * which name the key and command. Getters leave the object as it is, so they may be called in any
 * order and more than once.
 */
#include "app/command_args.h"

#include <fmt/format.h>

#include "model/json_read.h"
#include "model/json_text.h"
#include "model/report_json.h"

namespace tarnsight {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Answers a pointer into args, which must outlive it. Args that are not an object are reported as
// a missing key too, not as a wrong type, and a null value counts as present.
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

Arg<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view first_key,
                                    std::string_view payload, bool bytes) {
  CommandArgs args;
  args.command_ = std::string(command);
  if (first_key.empty()) return args;  // no arguments: the payload is ignored
  if (bytes) {
    return unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, first_key));
  }
  // A blank payload passes here unparsed; empty text is not valid JSON and would be refused below.
  if (payload.find_first_not_of(" \t\r\n") == std::string_view::npos) return args;
  auto doc = parse_json_text(payload);
  // Faults of the whole payload belong to no single key, so they are reported under first_key.
  if (!doc) return unexpected(invalid_args_text(first_key, command, doc.error().text()));
  if (!doc->value.is_object()) {
    return unexpected(
        invalid_args_text(first_key, command, json_invalid_type(doc->value, "a map")));
  }
  args.object_ = std::move(doc->value);
  return args;
}

// The pointer leads into object_, so it holds only while this CommandArgs lives unchanged.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

ArgError CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return invalid_args_text(key, command_, message);
}

// For key path and command scan the full text is "invalid args `path` for command `scan`: command
// scan missing required key path".
ArgError CommandArgs::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Arg<std::string> CommandArgs::text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return unexpected(missing(key));
  std::string out;
  if (auto st = json_read_str(*v, out); !st) return unexpected(invalid(key, st.error()));
  return out;
}

Arg<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  // An absent key and an explicit null both mean none; a value the reader rejects is still an
  // error, not none.
  if (!v || v->is_null()) return std::optional<std::string>();
  std::string out;
  if (auto st = json_read_str(*v, out); !st) return unexpected(invalid(key, st.error()));
  return std::optional<std::string>(std::move(out));
}

Arg<bool> CommandArgs::boolean(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return unexpected(missing(key));
  bool out = false;
  if (auto st = json_read_bool(*v, out); !st) return unexpected(invalid(key, st.error()));
  return out;
}

Arg<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>();
  bool out = false;
  if (auto st = json_read_bool(*v, out); !st) return unexpected(invalid(key, st.error()));
  return std::optional<bool>(out);
}

Arg<uint64_t> CommandArgs::u64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return unexpected(missing(key));
  uint64_t out = 0;
  if (auto st = json_read_u64(*v, out); !st) return unexpected(invalid(key, st.error()));
  return out;
}

namespace {

// Stops at the first element json_read_str refuses and passes its message on without the position.
// out may then be partly filled, and both callers drop it.
JsonReadStatus read_texts(const nlohmann::json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return unexpected(json_invalid_type(v, "a sequence"));
  out.reserve(v.size());
  for (const auto& e : v) {
    std::string s;
    if (auto st = json_read_str(e, s); !st) return st;
    out.push_back(std::move(s));
  }
  return {};
}

}  // namespace

Arg<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return unexpected(missing(key));
  std::vector<std::string> out;
  if (auto st = read_texts(*v, out); !st) return unexpected(invalid(key, st.error()));
  return out;
}

Arg<std::optional<std::vector<std::string>>> CommandArgs::optional_texts(
    std::string_view key) const {
  const nlohmann::json* v = find(key);
  // Null is none here, while texts refuses it as not a sequence; an empty array gives an empty
  // list, not none.
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> out;
  if (auto st = read_texts(*v, out); !st) return unexpected(invalid(key, st.error()));
  return std::optional<std::vector<std::string>>(std::move(out));
}

Arg<std::vector<uint8_t>> CommandArgs::bytes(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return unexpected(missing(key));
  if (!v->is_array()) return unexpected(invalid(key, json_invalid_type(*v, "a sequence")));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    uint8_t b = 0;
    // One refused element refuses the whole list, so the caller never gets part of the bytes.
    if (auto st = json_read_u8(e, b); !st) return unexpected(invalid(key, st.error()));
    out.push_back(b);
  }
  return out;
}

Arg<Report> CommandArgs::report(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return unexpected(missing(key));
  // Decoded by reference, so the value stays in object_; the decoder's message goes through
  // invalid to gain the key and command.
  auto r = report_from_value_ref(*v);
  if (!r) return unexpected(invalid(key, r.error()));
  return std::move(*r);
}

}  // namespace tarnsight
