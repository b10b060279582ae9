/*
 * Turns a job's answer into a one-member JSON envelope and reads such an envelope back. On the way
 * out, one template prints an outcome into a stream, backed either by a string in memory or by a
 * buffer that writes to a descriptor, and record answers are dumped straight from their fields. On
 * the way in, a pull reader takes the text apart and stops at the first fault, so its calls must
 * follow the text: open, key, value, close, end.
 */
#include "engine/reply.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "base/file.h"
#include "model/json_dump.h"
#include "model/json_read.h"
#include "model/json_text.h"
#include "model/report_json.h"

namespace tarnsight {

using json = nlohmann::json;

namespace {

constexpr std::string_view kOkMember = "{\"ok\":";
constexpr std::string_view kErrMember = "{\"err\":";

// Characters written to a descriptor through a small buffer; the first
// failure is kept.
class FdBuffer final : public std::streambuf {
 public:
  // The descriptor is borrowed and not closed here. Destruction does not flush, so bytes still
  // buffered are lost unless flush_all ran.
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  // Writes what is buffered: nothing, or the system's error text.
  std::optional<std::string> flush_all() {
    sync();
    return error_;
  }

 protected:
  // Called when the buffer is full: writes it out, then stores the character that did not fit.
  // Answering eof after a failure tells the stream to stop.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
    std::string_view rest(pbase(), static_cast<size_t>(pptr() - pbase()));
    // write may take fewer bytes than asked: when 4096 of 65536 are taken, the loop goes on with
    // the other 61440. Once error_ is set the loop is skipped, so nothing is written after a gap.
    while (!rest.empty() && !error_) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = os_error_text(errno);
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    // The buffer is emptied after a failure too: unwritten bytes are dropped, and error_ tells of
    // it.
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ ? -1 : 0;
  }

 private:
  int fd_;
  char buffer_[65536];
  std::optional<std::string> error_;
};

void dump_answer(JsonDump& d, const json& value) { json_dump_value(d, value); }
void dump_answer(JsonDump& d, const JobAnswer& answer) {
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Report>) {
          report_dump(d, record);
        } else if constexpr (std::is_same_v<R, PayloadReport>) {
          payload_report_dump(d, record);
        } else if constexpr (std::is_same_v<R, ScanRow>) {
          scan_row_dump(d, record);
        } else {
          // Only std::monostate gets here: no record was set, so the answer is the JSON value.
          json_dump_value(d, answer.value);
        }
      },
      answer.record);
}

// The envelope's one member around the answer's own text, as the envelope
// would dump them, without copying the answer into an envelope or its text
// into memory.
template <class Answer>
void write_reply(std::ostream& out, const Expected<Answer, std::string>& outcome) {
  JsonDump d(out);
  if (outcome) {
    d.text.append(kOkMember);
    dump_answer(d, outcome.value());
  } else {
    d.text.append(kErrMember);
    // Dumped as a JSON string so that quotes and control characters in the message are escaped.
    json_dump_value(d, json(outcome.error()));
  }
  d.text.push_back('}');
  d.finish();
}

template <class Answer>
std::string reply_text(const Expected<Answer, std::string>& outcome) {
  std::ostringstream out;
  write_reply(out, outcome);
  return std::move(out).str();
}

}  // namespace

JobOutcome job_outcome(JobReply reply) {
  if (!reply) return unexpected(std::move(reply).error());
  JobAnswer& answer = reply.value();
  return std::visit(
      [&](const auto& record) -> json {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Report>) {
          return report_to_value(record);
        } else if constexpr (std::is_same_v<R, PayloadReport>) {
          return payload_report_to_value(record);
        } else if constexpr (std::is_same_v<R, ScanRow>) {
          return scan_row_to_value(record);
        } else {
          // The value can be moved out because reply was taken by value and is owned here.
          return std::move(answer.value);
        }
      },
      answer.record);
}

std::string worker_reply_text(const JobOutcome& outcome) { return reply_text(outcome); }
std::string worker_reply_text(const JobReply& reply) { return reply_text(reply); }

Expected<void, std::string> write_worker_reply(const JobReply& reply, int fd) {
  FdBuffer buffer(fd);
  std::ostream out(&buffer);
  write_reply(out, reply);
  // Asks the buffer, not the stream, because the buffer keeps the system's error text; this also
  // writes the last, partly filled buffer.
  if (auto error = buffer.flush_all()) return unexpected(std::move(*error));
  return {};
}

Expected<EngineReply, std::string> decode_engine_reply(std::string_view bytes) {
  JsonTextReader reader(bytes);
  if (auto opened = reader.open_object(); !opened) {
    JsonTextError e = opened.error();
    constexpr std::string_view kObject = ", expected a JSON object";
    // Only the expectation is reworded: "invalid type: X, expected a JSON object" becomes "invalid
    // type: X, expected an engine reply", with the position kept. Other faults pass unchanged.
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
  // Refuses a second member: a comma after {"ok":1 gives "expected `}`". When peek itself fails,
  // the fault is left to next_key below.
  if (c && *c != '}') return unexpected(reader.error_here("expected `}`").text());
  auto close = reader.next_key();
  if (!close) return unexpected(close.error().text());
  if (auto done = reader.finish(); !done) return unexpected(done.error().text());
  if (name == "ok") {
    ReplyOk ok{std::move(*value), std::nullopt};
    // The envelope has a single member, so a repeated key can only come from inside the value.
    if (const auto& repeated = reader.repeated_key()) ok.repeated_key = repeated->key;
    reply = std::move(ok);
  }
  return reply;
}

}  // namespace tarnsight
