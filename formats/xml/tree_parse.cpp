// The bounded XML tree built from a document's text in two readings.
#include <fmt/format.h>

#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "formats/xml/tree.h"
#include "formats/xml/tree_store.h"

namespace tarnsight {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first reading of the text: how many children each element has, in
// start-tag order, and how many elements stand at the top level. It stops
// where the second reading fails, so it counts no element that one refuses.
struct ChildCounts {
  std::vector<uint32_t> per_element;
  uint32_t top_level = 0;
};

ChildCounts count_children(std::string_view text) {
  ChildCounts counts;
  std::vector<size_t> open;  // indexes of the open elements
  XmlPullReader reader(text);
  for (;;) {
    const XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const bool start = event.kind == XmlEventKind::Start;
        if (counts.per_element.size() >= kXmlTreeElementLimit ||
            (start && open.size() >= kXmlTreeDepthLimit)) {
          return counts;
        }
        ++(open.empty() ? counts.top_level : counts.per_element[open.back()]);
        if (start) open.push_back(counts.per_element.size());
        counts.per_element.push_back(0);
        break;
      }
      case XmlEventKind::End:
        if (open.empty()) return counts;
        open.pop_back();
        break;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        break;
      case XmlEventKind::Eof:
      case XmlEventKind::Error:
        return counts;
    }
  }
}

// Fills elements from their start tags into one document's store; each name
// is kept once while the name table has room.
class ElementWriter {
 public:
  explicit ElementWriter(XmlTreeStore& store) : store_(store) {}

  // The element a start or empty-element tag describes, without children or
  // text. Repeated attribute names are all kept; malformed attributes are
  // skipped.
  void fill_from_start(XmlElement& element, const XmlEvent& event) {
    const std::string name = local_name(event.name);
    const uint32_t number = name_number(name);
    element.name = number ? store_.names.names[number - 1] : store_.arena.keep(name);
    packer_.clear();
    std::optional<std::string> xmlns;
    XmlAttributeReader reader(event.attributes, /*reject_duplicates=*/false);
    while (auto a = reader.next()) {
      if (!a->accepted) continue;
      std::optional<std::string> value = xml_unescape(a->value);
      if (!value) value = utf8_lossy(a->value);
      if (a->name == "xmlns") {
        xmlns = std::move(*value);
      } else if (a->name.size() > 5 && a->name.starts_with("xmlns:")) {
        continue;
      } else {
        const std::string attribute = local_name(a->name);
        packer_.add(name_number(attribute), attribute, *value);
      }
    }
    if (xmlns) element.xmlns = store_.arena.keep(*xmlns);
    if (packer_.count() == 0) return;
    uint8_t* record = store_.arena.allocate(packer_.record_size());
    packer_.write_record(record);
    element.attributes = XmlAttributeView(&store_.names, record);
  }

  std::string_view keep(std::string_view text) { return store_.arena.keep(text); }

 private:
  // The name's number in the table, adding it while there is room; 0 when
  // the table is full and the name is not in it.
  uint32_t name_number(std::string_view name) {
    if (const auto found = numbers_.find(name); found != numbers_.end()) return found->second;
    std::vector<std::string_view>& names = store_.names.names;
    if (names.size() >= kXmlNameTableLimit) return 0;
    names.push_back(store_.arena.keep(name));
    const uint32_t number = static_cast<uint32_t>(names.size());
    numbers_.emplace(names.back(), number);
    return number;
  }

  XmlTreeStore& store_;
  std::unordered_map<std::string_view, uint32_t> numbers_;
  XmlAttributePacker packer_;  // of the tag at hand
};

// An open element: where its next child goes and the text it has so far.
struct OpenElement {
  XmlElement* element = nullptr;
  size_t next_child = 0;
  std::string text;
};

}  // namespace

Expected<XmlDocument, std::string> parse_xml_document(std::string_view text) {
  const ChildCounts counts = count_children(text);
  const size_t total = counts.per_element.size();
  auto store = std::make_shared<XmlTreeStore>();
  store->elements = std::make_unique<XmlElement[]>(total);
  XmlElement* const elements = store->elements.get();
  ElementWriter writer(*store);
  // The top-level elements take the first slots; each element's children
  // take the next free run of slots when its start tag is read.
  size_t next_top = 0;
  size_t next_free = counts.top_level;
  const XmlElement* root = nullptr;
  std::vector<OpenElement> open;
  uint64_t count = 0;
  // The element of the tag just counted, in its slot. Both readings see the
  // same tags, so the slots always fit; a miss is refused all the same.
  auto place = [&](const XmlEvent& event) -> XmlElement* {
    const size_t index = count - 1;
    if (index >= total) return nullptr;
    XmlElement* slot = nullptr;
    if (open.empty()) {
      if (next_top < counts.top_level) slot = &elements[next_top++];
    } else if (OpenElement& parent = open.back();
               parent.next_child < static_cast<size_t>(parent.element->children.end() - elements)) {
      slot = &elements[parent.next_child++];
    }
    const size_t children = counts.per_element[index];
    if (!slot || children > total - next_free) return nullptr;
    writer.fill_from_start(*slot, event);
    slot->children = XmlChildren(elements + next_free, children);
    next_free += children;
    return slot;
  };
  XmlPullReader reader(text);
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Start: {
        if (++count > kXmlTreeElementLimit || open.size() >= kXmlTreeDepthLimit) {
          return unexpected(std::string("XML document too large or too deeply nested"));
        }
        XmlElement* element = place(event);
        if (!element) return unexpected(std::string("XML document too large"));
        open.push_back({element, static_cast<size_t>(element->children.begin() - elements), {}});
        break;
      }
      case XmlEventKind::Empty: {
        if (++count > kXmlTreeElementLimit) {
          return unexpected(std::string("XML document too large"));
        }
        XmlElement* element = place(event);
        if (!element) return unexpected(std::string("XML document too large"));
        if (open.empty()) root = element;
        break;
      }
      case XmlEventKind::End: {
        // The reader refuses an end tag that closes nothing; kept as a guard.
        if (open.empty()) return unexpected(std::string("unbalanced XML end tag"));
        OpenElement done = std::move(open.back());
        open.pop_back();
        done.element->text = writer.keep(done.text);
        if (open.empty()) root = done.element;
        break;
      }
      case XmlEventKind::Text: {
        if (open.empty()) break;
        const std::string_view piece = trim_xml_space(event.text);
        if (piece.empty()) break;
        std::optional<std::string> value = xml_unescape(piece);
        if (!value) break;  // an unknown entity or a malformed reference
        std::string& own = open.back().text;
        if (own.size() < kXmlTreeTextLimit) own += *value;
        break;
      }
      case XmlEventKind::CData:
        if (!open.empty()) open.back().text += utf8_lossy(event.text);
        break;
      case XmlEventKind::Eof:
        if (!open.empty()) return unexpected(std::string("XML document ends inside an element"));
        if (!root) return unexpected(std::string("empty XML document"));
        return XmlDocument(*root, std::move(store));
      case XmlEventKind::Error:
        return unexpected(fmt::format("XML error at byte {}: {}", event.position, event.message));
    }
  }
}

}  // namespace tarnsight
