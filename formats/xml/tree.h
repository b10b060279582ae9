// A bounded XML tree for small documents taken from untrusted files: at most
// 500,000 elements, 64 open elements and 1 MiB of character data per element
// (CDATA aside). Elements and attributes keep their local names only; the
// helpers read the tree by exact name.
//
// The elements are compact views: every name, text, attribute record and
// child list lives in storage that the document (the root) owns, so an
// element is read through its document and is valid while that lives. An
// element cannot be copied out of its document; the document can, sharing
// that storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "formats/xml/attribute_view.h"
#include "formats/xml/xml_pull.h"

namespace tarnsight {

inline constexpr uint64_t kXmlTreeElementLimit = 500000;
inline constexpr size_t kXmlTreeDepthLimit = 64;
inline constexpr size_t kXmlTreeTextLimit = 1048576;

struct XmlElement;
struct XmlTreeStore;

// The children of an element, in document order, next to each other.
class XmlChildren {
 public:
  XmlChildren() = default;
  XmlChildren(const XmlElement* first, size_t size) : first_(first), size_(size) {}
  const XmlElement* begin() const { return first_; }
  const XmlElement* end() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const XmlElement& operator[](size_t i) const;

 private:
  const XmlElement* first_ = nullptr;
  size_t size_ = 0;
};

struct XmlElement {
  XmlElement() = default;

  std::string_view name;        // local name: the text after the last ":"
  XmlAttributeView attributes;  // (local name, unescaped value), document order
  XmlChildren children;         // document order
  std::string_view text;        // own character data, trimmed pieces joined
  std::string_view xmlns;       // the element's own default namespace; empty without one

 protected:
  // Only a document copies its root: a copy of any other element could
  // outlive the document it points into.
  XmlElement(const XmlElement&) = default;
  XmlElement& operator=(const XmlElement&) = default;
};

inline const XmlElement* XmlChildren::end() const { return first_ + size_; }
inline const XmlElement& XmlChildren::operator[](size_t i) const { return first_[i]; }

// A parsed document: its root element, which owns the storage of the whole
// tree. Copies share that storage, which never changes.
class XmlDocument : public XmlElement {
 public:
  XmlDocument() = default;

 private:
  friend Expected<XmlDocument, std::string> parse_xml_document(std::string_view text);
  XmlDocument(const XmlElement& root, std::shared_ptr<const XmlTreeStore> store)
      : XmlElement(root), store_(std::move(store)) {}

  std::shared_ptr<const XmlTreeStore> store_;
};

// The root element, or one sentence: "XML document too large or too deeply
// nested", "XML document too large", "unbalanced XML end tag", "XML document
// ends inside an element", "empty XML document", "XML error at byte {}: {}".
// The text is read twice, first to count each element's children so that
// every child list is stored at its final size; nothing refers to it after.
Expected<XmlDocument, std::string> parse_xml_document(std::string_view text);

// The part after the last ":" (invalid UTF-8 repaired).
std::string local_name(std::string_view raw);

// Text from bytes: UTF-16 after FE FF or FF FE, UTF-8 after EF BB BF or
// without a mark; invalid sequences become U+FFFD.
std::string decode_xml_bytes(std::span<const uint8_t> bytes);

// The text decode_xml_bytes gives when that is the bytes themselves (valid
// UTF-8, after a UTF-8 mark or without one), so that no copy is needed; none
// otherwise.
std::optional<std::string_view> xml_bytes_as_utf8(std::span<const uint8_t> bytes);

// Raw XML indented for a text block, one tag or text per line; it does not
// parse, and stops at 2 MiB of output.
std::string render_xml_for_display(std::string_view text);

// True for "1", "yes", "true" in any ASCII case, false for any other value,
// none without the attribute.
std::optional<bool> attr_flag(const XmlAttributeView& attributes, std::string_view name);

// The first child named exactly `name`.
const XmlElement* child(const XmlChildren& children, std::string_view name);

}  // namespace tarnsight
