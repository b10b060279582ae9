// The flat XML element list, its attribute reader and the bounded XML tree.
#include <string_view>

#include "formats/xml/element_list.h"
#include "formats/xml/tree.h"

namespace {

// Reads every name, text and attribute of the subtree back out of its store.
size_t walk(const tarnsight::XmlElement& e) {
  size_t bytes = e.name.size() + e.text.size() + e.xmlns.size();
  for (const auto& [name, value] : e.attributes) bytes += name.size() + value.size();
  for (const tarnsight::XmlElement& c : e.children) bytes += walk(c);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const XmlElementList list = parse_xml_elements(text);
  (void)xml_attribute_pairs(text);
  (void)xml_unescape(text);
  (void)list;
  if (auto root = parse_xml_document(text)) (void)walk(*root);
  return 0;
}
