/*
 * Flattens XML into a list in start-tag order and answers questions about an element's place in
 * it. The parser keeps a stack of open elements, from which each new element gets its parent and
 * depth, and which decides where text goes. Queries need no tree: they climb the parent indexes
 * towards the root, or scan forward by depth for a subtree.
 */
#include "formats/xml/element_list.h"

#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

std::string local_name(std::string_view raw) {
  const size_t colon = raw.find(':');
  if (colon != std::string_view::npos) raw.remove_prefix(colon + 1);
  return utf8_lossy(raw);
}

}  // namespace

XmlAttributes xml_attribute_pairs(std::string_view raw_attributes) {
  XmlAttributes pairs;
  XmlAttributeReader reader(raw_attributes, /*reject_duplicates=*/true);
  while (auto a = reader.next()) {
    if (!a->accepted) continue;
    std::optional<std::string> value = xml_unescape(a->value);
    // A value that cannot be unescaped becomes empty, but the attribute stays in the list.
    pairs.emplace_back(local_name(a->name), value ? std::move(*value) : std::string());
  }
  return pairs;
}

XmlElementList parse_xml_elements(std::string_view xml) {
  XmlElementList list;
  std::vector<size_t> open;  // list positions of the open elements
  XmlPullReader reader(xml);
  for (;;) {
    // Tested before an element is added, so the list can end with one more than the limit.
    if (list.size() > kXmlElementLimit) break;
    XmlEvent e = reader.next();
    if (e.kind == XmlEventKind::Eof || e.kind == XmlEventKind::Error) break;
    if (e.kind == XmlEventKind::Start || e.kind == XmlEventKind::Empty) {
      // Too deep an element ends the whole parse, not just its own branch; a self-closing one
      // counts as well.
      if (open.size() >= kXmlDepthLimit) break;
      XmlPathElement element;
      element.name = local_name(e.name);
      element.parent = open.empty() ? kNoXmlParent : open.back();
      element.depth = static_cast<uint32_t>(open.size() + 1);
      element.attributes = xml_attribute_pairs(e.attributes);
      list.push_back(std::move(element));
      // Indexes are kept rather than pointers, because a growing list moves its elements.
      // Self-closing elements get no End event here and are never opened.
      if (e.kind == XmlEventKind::Start) open.push_back(list.size() - 1);
    } else if (e.kind == XmlEventKind::End) {
      if (!open.empty()) open.pop_back();
    } else if (e.kind == XmlEventKind::Text) {
      if (open.empty()) continue;
      std::optional<std::string> piece = xml_unescape(e.text);
      if (!piece) continue;
      // Pieces are trimmed one by one and joined without a space, so "a <b/> c" inside an element
      // gives it the text "ac".
      list[open.back()].text.append(trim_text(*piece));
    }
    // CDATA is not part of any element's text here.
  }
  return list;
}

std::vector<std::string> path_names(const XmlElementList& list, size_t index) {
  std::vector<std::string> names;
  if (index >= list.size()) return names;
  size_t i = index;
  // The step limit ends the walk even if the parent indexes of a list form a loop.
  for (size_t steps = 0; i != kNoXmlParent && i < list.size() && steps <= kXmlDepthLimit; ++steps) {
    names.push_back(list[i].name);
    i = list[i].parent;
  }
  return {names.rbegin(), names.rend()};
}

// Descendants follow their element directly and are deeper than it. For depths 1, 2, 3, 2, 1 and
// index 1 the result is 3.
size_t xml_subtree_end(const XmlElementList& list, size_t index) {
  size_t i = index + 1;
  while (i < list.size() && list[i].depth > list[index].depth) ++i;
  return i;
}

bool path_contains(XmlPath path, std::string_view name) {
  if (!path.list || path.index >= path.list->size()) return false;
  const XmlElementList& list = *path.list;
  size_t i = list[path.index].parent;
  for (size_t steps = 0; i != kNoXmlParent && i < list.size() && steps < kXmlDepthLimit; ++steps) {
    if (list[i].name == name) return true;
    i = list[i].parent;
  }
  return false;
}

bool is_capability_element(XmlPath path) {
  if (!path.list || path.index >= path.list->size()) return false;
  const std::string& own = (*path.list)[path.index].name;
  return (own == "Capability" || own == "DeviceCapability") && path_contains(path, "Capabilities");
}

bool is_package_dependency(XmlPath path) {
  if (!path.list || path.index >= path.list->size()) return false;
  return (*path.list)[path.index].name == "PackageDependency";
}

bool is_file_type_with_text(const XmlPathElement& element) {
  return element.name == "FileType" && !element.text.empty();
}

}  // namespace tarnsight
