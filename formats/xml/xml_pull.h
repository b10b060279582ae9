// A small XML pull reader over text in memory. It hands out raw names, raw
// attribute spans and raw text with the byte position of every event; it never
// expands entities beyond xml_unescape and never reads a DOCTYPE subset.
// Callers choose local names, trimming and what to do with CDATA.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnsight {

enum class XmlEventKind { Start, Empty, End, Text, CData, Eof, Error };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  size_t position = 0;          // byte offset of the event (or of the fault) in the input
  std::string_view name;        // Start, Empty, End: the raw tag name
  std::string_view attributes;  // Start, Empty: the raw span after the name
  std::string_view text;        // Text, CData: the raw bytes
  std::string message;          // Error
};

// Reads events one by one. Skips the declaration, processing instructions,
// comments and DOCTYPE. Errors: input ending inside markup, "<" without a name,
// an end tag that does not match the innermost open start tag. After an error
// or the end every further call repeats it.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view input) : input_(input) {}
  XmlEvent next();
  size_t depth() const { return open_.size(); }

 private:
  XmlEvent fail(size_t position, std::string message);
  std::string_view input_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<XmlEvent> final_;
};

// One attribute out of a raw attribute span: accepted with its raw name and raw
// value, or rejected with a message.
struct XmlRawAttribute {
  bool accepted = false;
  std::string_view name;
  std::string_view value;
  size_t offset = 0;  // within the span
  std::string message;
};

// Iterates `name="v"` / `name='v'` pairs. Anything else is one rejected
// attribute and iteration resumes at the next white space outside quotes. With
// `reject_duplicates` a later attribute with an already seen raw name is rejected.
class XmlAttributeReader {
 public:
  XmlAttributeReader(std::string_view span, bool reject_duplicates)
      : span_(span), reject_duplicates_(reject_duplicates) {}
  std::optional<XmlRawAttribute> next();

 private:
  std::string_view span_;
  size_t pos_ = 0;
  bool reject_duplicates_;
  std::unordered_set<std::string_view> seen_;
};

// The five predefined entities and numeric references resolved; none for any
// other entity, a "&" without ";", a malformed number, U+0000, a surrogate or
// a value above U+10FFFF.
std::optional<std::string> xml_unescape(std::string_view raw);

using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair whose name equals `name` byte for byte.
std::optional<std::string> attr(const XmlAttributes& attributes, std::string_view name);

}  // namespace tarnsight
