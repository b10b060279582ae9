#include "engine/reply.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "base/file.h"
#include "base/utf8.h"
#include "model/json_read.h"
#include "model/json_text.h"
#include "model/json_write.h"

namespace tarnsight {

using json = nlohmann::json;

namespace {

constexpr std::string_view kOkMember = "{\"ok\":";
constexpr std::string_view kErrMember = "{\"err\":";

// A value as dump(-1, ' ', false, replace) writes it, appended to `text`.
void dump_by_library(std::string& text, const json& value) {
  nlohmann::detail::serializer<json> s(nlohmann::detail::output_adapter<char>(text), ' ',
                                       json::error_handler_t::replace);
  s.dump(value, false, false, 0);
}

// A string as the library writes it: valid UTF-8 escapes the same way through
// json_write_string; anything else keeps the library's own repair.
void dump_string(std::string& text, const std::string& s) {
  if (utf8_valid(s)) {
    json_write_string(text, s);
  } else {
    dump_by_library(text, json(s));
  }
}

// The text is handed to `out` in pieces of about this size.
constexpr size_t kDumpPiece = 65536;

// The same text as dump_by_library, written by walking the value: objects in
// their (sorted) key order, integers and strings by the text writers, and any
// other number by the library; handed to `out` piece by piece.
void dump_walk(std::ostream& out, std::string& text, const json& value) {
  if (text.size() >= kDumpPiece) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }
  switch (value.type()) {
    case json::value_t::object: {
      text.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        if (!first) text.push_back(',');
        first = false;
        dump_string(text, key);
        text.push_back(':');
        dump_walk(out, text, member);
      }
      text.push_back('}');
      return;
    }
    case json::value_t::array: {
      text.push_back('[');
      bool first = true;
      for (const json& item : value.get_ref<const json::array_t&>()) {
        if (!first) text.push_back(',');
        first = false;
        dump_walk(out, text, item);
      }
      text.push_back(']');
      return;
    }
    case json::value_t::string:
      dump_string(text, value.get_ref<const std::string&>());
      return;
    case json::value_t::number_unsigned:
      json_write_u64(text, value.get<uint64_t>());
      return;
    case json::value_t::number_integer:
      json_write_i64(text, value.get<int64_t>());
      return;
    case json::value_t::boolean:
      text.append(value.get<bool>() ? "true" : "false");
      return;
    case json::value_t::null:
      text.append("null");
      return;
    default:
      dump_by_library(text, value);
      return;
  }
}

// The answer's text as dump(-1, ' ', false, replace) writes it, handed to
// `out`.
void dump_to(std::ostream& out, const json& value) {
  std::string text;
  text.reserve(kDumpPiece + 4096);
  dump_walk(out, text, value);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Characters written to a descriptor through a small buffer; the first
// failure is kept.
class FdBuffer final : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  // Writes what is buffered: nothing, or the system's error text.
  std::optional<std::string> flush_all() {
    sync();
    return error_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
    std::string_view rest(pbase(), static_cast<size_t>(pptr() - pbase()));
    while (!rest.empty() && !error_) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = os_error_text(errno);
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ ? -1 : 0;
  }

 private:
  int fd_;
  char buffer_[65536];
  std::optional<std::string> error_;
};

void write_reply(std::ostream& out, const JobOutcome& outcome) {
  // The envelope's one member around the answer's own text, as the envelope
  // would dump them, without copying the answer into an envelope or its text
  // into memory.
  if (outcome) {
    out << kOkMember;
    dump_to(out, outcome.value());
  } else {
    out << kErrMember;
    dump_to(out, json(outcome.error()));
  }
  out << '}';
}

}  // namespace

std::string worker_reply_text(const JobOutcome& outcome) {
  std::ostringstream out;
  write_reply(out, outcome);
  return std::move(out).str();
}

Expected<void, std::string> write_worker_reply(const JobOutcome& outcome, int fd) {
  FdBuffer buffer(fd);
  std::ostream out(&buffer);
  write_reply(out, outcome);
  if (auto error = buffer.flush_all()) return unexpected(std::move(*error));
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
