// The flat XML element list and its attribute reader.
#include <string_view>

#include "formats/xml/element_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const XmlElementList list = parse_xml_elements(text);
  (void)xml_attribute_pairs(text);
  (void)xml_unescape(text);
  (void)list;
  return 0;
}
