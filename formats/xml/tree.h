// A bounded XML tree for small documents taken from untrusted files: at most
// 500,000 elements, 64 open elements and 1 MiB of character data per element
// (CDATA aside). Elements and attributes keep their local names only; the
// helpers read the tree by exact name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "formats/xml/xml_pull.h"

namespace tarnsight {

inline constexpr uint64_t kXmlTreeElementLimit = 500000;
inline constexpr size_t kXmlTreeDepthLimit = 64;
inline constexpr size_t kXmlTreeTextLimit = 1048576;

struct XmlElement {
  std::string name;                  // local name: the text after the last ":"
  XmlAttributes attributes;          // (local name, unescaped value), document order
  std::vector<XmlElement> children;  // document order
  std::string text;                  // own character data, trimmed pieces joined
  std::optional<std::string> xmlns;  // the element's own default namespace
};

// The root element, or one sentence: "XML document too large or too deeply
// nested", "XML document too large", "unbalanced XML end tag", "XML document
// ends inside an element", "empty XML document", "XML error at byte {}: {}".
Expected<XmlElement, std::string> parse_xml_document(std::string_view text);

// The element a start or empty-element tag describes, without children or text.
XmlElement element_from_start(const XmlEvent& event);

// The part after the last ":" (invalid UTF-8 repaired).
std::string local_name(std::string_view raw);

// Text from bytes: UTF-16 after FE FF or FF FE, UTF-8 after EF BB BF or
// without a mark; invalid sequences become U+FFFD.
std::string decode_xml_bytes(std::span<const uint8_t> bytes);

// Raw XML indented for a text block, one tag or text per line; it does not
// parse, and stops at 2 MiB of output.
std::string render_xml_for_display(std::string_view text);

// True for "1", "yes", "true" in any ASCII case, false for any other value,
// none without the attribute.
std::optional<bool> attr_flag(const XmlAttributes& attributes, std::string_view name);

// The first child named exactly `name`.
const XmlElement* child(const std::vector<XmlElement>& children, std::string_view name);

}  // namespace tarnsight
