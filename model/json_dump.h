// The value form's text: what nlohmann::json's compact dump (with invalid
// UTF-8 replaced) prints for a value, written to a stream in pieces. The
// record writers of json_bind.h print the same text straight from records.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace tarnsight {

// Text being written to a stream: writers append to `text`, and `piece()`
// hands it over once it has grown to about kPiece bytes, so the whole text is
// never held at once.
class JsonDump {
 public:
  static constexpr size_t kPiece = 65536;

  explicit JsonDump(std::ostream& out) : out_(out) { text.reserve(kPiece + 4096); }
  JsonDump(const JsonDump&) = delete;
  JsonDump& operator=(const JsonDump&) = delete;

  std::string text;

  // Called between values: writes the text out when it is large enough.
  void piece() {
    if (text.size() >= kPiece) hand_over();
  }
  // Writes out whatever is left.
  void finish() { hand_over(); }

 private:
  void hand_over();
  std::ostream& out_;
};

// The value as dump(-1, ' ', false, error_handler_t::replace) prints it:
// objects in their (bytewise) key order, integers and strings by the text
// writers of json_write.h, any other number by the library itself.
void json_dump_value(JsonDump& d, const nlohmann::json& value);

}  // namespace tarnsight
