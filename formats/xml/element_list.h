// The flat XML element list of package manifests: every element in start-tag
// order with its local name, its parent, its depth, its attributes and its own
// trimmed text. An element's path is the view XmlPath, which walks parents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xml/xml_pull.h"

namespace tarnsight {

inline constexpr size_t kNoXmlParent = SIZE_MAX;
inline constexpr size_t kXmlElementLimit = 100000;  // the list may hold one more
inline constexpr size_t kXmlDepthLimit = 64;

struct XmlPathElement {
  std::string name;              // local name: the text after the first ":"
  size_t parent = kNoXmlParent;  // index of the parent in the list
  uint32_t depth = 1;            // 1 at top level
  XmlAttributes attributes;      // (local name, unescaped value) in document order
  std::string text;              // own text pieces, each unescaped and trimmed, joined
};

using XmlElementList = std::vector<XmlPathElement>;

// The path of element `index`: its ancestors' names and its own, root first.
struct XmlPath {
  const XmlElementList* list = nullptr;  // null: the empty path
  size_t index = 0;
};

inline XmlPath xml_path(const XmlElementList& list, size_t index) { return {&list, index}; }

// The names of the path, root first (for tests and display).
std::vector<std::string> path_names(const XmlElementList& list, size_t index);

// Never fails: malformed input ends the list early, keeping what was read. At
// most 100,001 elements and 64 levels of nesting.
XmlElementList parse_xml_elements(std::string_view xml);

// The attributes of a raw tag span the way the list keeps them: rejected
// attributes (repeated or malformed) skipped, names after their first ":",
// values unescaped or empty when that fails.
XmlAttributes xml_attribute_pairs(std::string_view raw_attributes);

// One past the last descendant of element `index`.
size_t xml_subtree_end(const XmlElementList& list, size_t index);

// An ancestor (not the element itself) is named exactly `name`; searched from
// the parent outwards.
bool path_contains(XmlPath path, std::string_view name);
// Own name "Capability" or "DeviceCapability" inside "Capabilities".
bool is_capability_element(XmlPath path);
// Own name exactly "PackageDependency".
bool is_package_dependency(XmlPath path);
// Own name exactly "FileType" with a non-empty text.
bool is_file_type_with_text(const XmlPathElement& element);

}  // namespace tarnsight
