#include "engine/reply.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "model/json_read.h"
#include "model/json_text.h"

namespace tarnsight {

using json = nlohmann::json;

std::string worker_reply_text(const JobOutcome& outcome) {
  json envelope = json::object();
  if (outcome) {
    envelope["ok"] = outcome.value();
  } else {
    envelope["err"] = outcome.error();
  }
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

Expected<void, std::string> write_worker_reply(const JobOutcome& outcome, int fd) {
  const std::string text = worker_reply_text(outcome);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error_text(errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Expected<EngineReply, std::string> decode_engine_reply(std::string_view bytes) {
  JsonTextReader reader(bytes);
  if (auto opened = reader.open_object(); !opened) {
    JsonTextError e = opened.error();
    constexpr std::string_view kObject = ", expected a JSON object";
    if (e.phrase.starts_with("invalid type: ") && e.phrase.ends_with(kObject)) {
      e.phrase =
          e.phrase.substr(0, e.phrase.size() - kObject.size()) + ", expected an engine reply";
    }
    return unexpected(e.text());
  }
  auto key = reader.next_key();
  if (!key) return unexpected(key.error().text());
  if (!key->has_value()) {
    return unexpected(reader.error_here("invalid length 0, expected an engine reply").text());
  }
  const std::string name = (**key).key;
  if (name != "ok" && name != "err") {
    return unexpected(JsonTextError{
        fmt::format("unknown variant `{}`, expected `ok` or `err`", name), (**key).position}
                          .text());
  }
  auto value = reader.read_value();
  if (!value) return unexpected(value.error().text());
  EngineReply reply;
  if (name == "err") {
    if (!value->is_string()) {
      return unexpected(reader.error_here(json_invalid_type(*value, "a string")).text());
    }
    reply = ReplyErr{value->get<std::string>()};
  }
  auto c = reader.peek();
  if (c && *c != '}') return unexpected(reader.error_here("expected `}`").text());
  auto close = reader.next_key();
  if (!close) return unexpected(close.error().text());
  if (auto done = reader.finish(); !done) return unexpected(done.error().text());
  if (name == "ok") {
    ReplyOk ok{std::move(*value), std::nullopt};
    if (const auto& repeated = reader.repeated_key()) ok.repeated_key = repeated->key;
    reply = std::move(ok);
  }
  return reply;
}

}  // namespace tarnsight
