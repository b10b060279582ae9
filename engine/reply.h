// The worker's reply envelope: {"ok": answer} or {"err": message}.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"

namespace tarnsight {

// What one job handler answers: a JSON value or one plain-English sentence.
using JobOutcome = Expected<nlohmann::json, std::string>;

struct ReplyOk {
  nlohmann::json value;
  // The first key met twice in one object inside the value; the answer
  // decoders count it as a member that does not fit.
  std::optional<std::string> repeated_key;
};

struct ReplyErr {
  std::string message;
};

using EngineReply = std::variant<ReplyOk, ReplyErr>;

// The envelope as compact text without a line end.
std::string worker_reply_text(const JobOutcome& outcome);

// Writes the envelope to the descriptor; answers the write error's text.
Expected<void, std::string> write_worker_reply(const JobOutcome& outcome, int fd);

// Reads a worker's whole standard output; a fault is the reader's description
// with its line and column.
Expected<EngineReply, std::string> decode_engine_reply(std::string_view bytes);

}  // namespace tarnsight
