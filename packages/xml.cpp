/*
 * Turns XML text into a flat list in document order, where each element holds its depth and its
 * parent's position in the list. parse_xml_elements builds the list from the pull reader's events,
 * with a stack of the open elements. The path functions then follow the parent links upwards,
 * while xml_subtree_end uses order and depth to find where an element's descendants stop. Names
 * lose their namespace prefix on the way in, so later comparisons use local names.
 */
#include "packages/xml.h"

#include <cstdint>

#include "model/utf8.h"

namespace tarnsight {

namespace {

std::string local_name(std::string_view raw) {
  const size_t colon = raw.find(':');
  if (colon != std::string_view::npos) raw.remove_prefix(colon + 1);
  return utf8_lossy(raw);
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point starting at s[i] and its length; a bad byte gives (0xFFFD, 1).
std::pair<uint32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's value bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. The
  // bytes E2 80 83 give 2, then 0x80, then 0x2003, which is white space.
  uint32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// Start of the last code point ending at `end`.
size_t last_start(std::string_view s, size_t end) {
  // `end` must be above 0. At most three continuation bytes are stepped over, as a code point has
  // no more than four bytes.
  size_t i = end - 1;
  size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  return i;
}

}  // namespace

std::string_view trim_xml_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t s = last_start(text, end);
    auto [cp, len] = decode_at(text, s);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80,
    // last_start goes back to the space, whose length of 1 falls short; without this test the
    // stray byte would be trimmed too.
    if (s + len != end || !is_white_space(cp)) break;
    end = s;
  }
  return text.substr(begin, end - begin);
}

XmlAttributes xml_attribute_pairs(std::string_view raw_attributes) {
  XmlAttributes pairs;
  XmlAttributeReader reader(raw_attributes, /*reject_duplicates=*/true);
  while (auto a = reader.next()) {
    if (!a->accepted) continue;
    std::optional<std::string> value = xml_unescape(a->value);
    // An attribute whose value can't be unescaped stays in the list with an empty value, so its
    // presence can still be seen.
    pairs.emplace_back(local_name(a->name), value ? std::move(*value) : std::string());
  }
  return pairs;
}

XmlElementList parse_xml_elements(std::string_view xml) {
  XmlElementList list;
  // Positions are kept rather than pointers, because the list may move its elements as it grows.
  std::vector<size_t> open;  // list positions of the open elements
  XmlPullReader reader(xml);
  for (;;) {
    if (list.size() > kXmlElementLimit) break;
    XmlEvent e = reader.next();
    if (e.kind == XmlEventKind::Eof || e.kind == XmlEventKind::Error) break;
    if (e.kind == XmlEventKind::Start || e.kind == XmlEventKind::Empty) {
      if (open.size() >= kXmlDepthLimit) break;
      XmlPathElement element;
      element.name = local_name(e.name);
      element.parent = open.empty() ? kNoXmlParent : open.back();
      element.depth = static_cast<uint32_t>(open.size() + 1);
      element.attributes = xml_attribute_pairs(e.attributes);
      list.push_back(std::move(element));
      // An empty element such as <a/> is listed but never opened, since no end event follows to
      // close it.
      if (e.kind == XmlEventKind::Start) open.push_back(list.size() - 1);
    } else if (e.kind == XmlEventKind::End) {
      if (!open.empty()) open.pop_back();
    } else if (e.kind == XmlEventKind::Text) {
      if (open.empty()) continue;
      std::optional<std::string> piece = xml_unescape(e.text);
      if (!piece) continue;
      // Each piece is trimmed by itself and joined with nothing between: <a> x <b/> y </a> gives
      // `a` the text "xy".
      list[open.back()].text.append(trim_xml_space(*piece));
    }
    // CDATA is not part of any element's text here.
  }
  return list;
}

std::vector<std::string> path_names(const XmlElementList& list, size_t index) {
  std::vector<std::string> names;
  if (index >= list.size()) return names;
  size_t i = index;
  // Collects names from the element up to the root, then returns them reversed, root first. The
  // step bound ends the walk even if the parent links form a loop.
  for (size_t steps = 0; i != kNoXmlParent && i < list.size() && steps <= kXmlDepthLimit; ++steps) {
    names.push_back(list[i].name);
    i = list[i].parent;
  }
  return {names.rbegin(), names.rend()};
}

// Descendants directly follow their element and lie deeper, so the first entry that isn't deeper
// ends the subtree. With depths 1, 2, 3, 2 and index 1 the result is 3, one past the last
// descendant.
size_t xml_subtree_end(const XmlElementList& list, size_t index) {
  size_t i = index + 1;
  while (i < list.size() && list[i].depth > list[index].depth) ++i;
  return i;
}

bool path_contains(XmlPath path, std::string_view name) {
  if (!path.list || path.index >= path.list->size()) return false;
  const XmlElementList& list = *path.list;
  // Starts at the parent, so the element's own name doesn't count as a match.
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

// Text was trimmed during parsing, so an element holding only white space counts as having none.
bool is_file_type_with_text(const XmlPathElement& element) {
  return element.name == "FileType" && !element.text.empty();
}

}  // namespace tarnsight
