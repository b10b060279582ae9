// The worker's reply envelope: {"ok": answer} or {"err": message}.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "model/json_text.h"
#include "model/report.h"
#include "model/scan_row.h"

namespace tarnsight {

// What one job handler answers: a JSON value or one plain-English sentence.
using JobOutcome = Expected<nlohmann::json, std::string>;

// The same, where the answer may also be a record that the reply prints
// straight from its fields: the text of the record's value form, without the
// value being built.
struct JobAnswer {
  using Record = std::variant<std::monostate, Report, PayloadReport, ScanRow>;
  explicit JobAnswer(nlohmann::json v) : value(std::move(v)) {}
  explicit JobAnswer(Report r) : record(std::move(r)) {}
  explicit JobAnswer(PayloadReport p) : record(std::move(p)) {}
  explicit JobAnswer(ScanRow row) : record(std::move(row)) {}

  nlohmann::json value;  // the answer, unless `record` holds one
  Record record;
};
using JobReply = Expected<JobAnswer, std::string>;

// The answer as a JSON value: a record becomes its value form.
JobOutcome job_outcome(JobReply reply);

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

// The envelope as compact text without a line end. A record answer gives the
// same bytes as its value form would.
std::string worker_reply_text(const JobOutcome& outcome);
std::string worker_reply_text(const JobReply& reply);

// Writes the envelope to the descriptor; answers the write error's text.
Expected<void, std::string> write_worker_reply(const JobReply& reply, int fd);

// Reads a worker's whole standard output; a fault is the reader's description
// with its line and column.
Expected<EngineReply, std::string> decode_engine_reply(std::string_view bytes);

// The "ok" value of a reply read straight into a record by `scan`
// (JsonScan& → std::optional<T>), when the reply has exactly the shape
// worker_reply_text writes. None for anything else (an "err" reply, a fault,
// another shape): decode_engine_reply then reads it and words what is wrong.
template <class T, class Scan>
std::optional<T> scan_ok_reply(std::string_view bytes, Scan&& scan) {
  JsonScan s(bytes);
  std::string_view key;
  if (!s.open('{') || s.next_key({}, key) != JsonScan::Step::item || key != "ok") {
    return std::nullopt;
  }
  std::optional<T> value = scan(s);
  if (!value || s.next_key(key, key) != JsonScan::Step::end || !s.at_end()) return std::nullopt;
  return value;
}

}  // namespace tarnsight
