// Interim element list: XML is not parsed yet.
#include "packages/xml.h"

namespace tarnsight {

std::vector<XmlPathElement> parse_xml_elements(std::string_view) { return {}; }

bool path_contains(const std::vector<std::string>& path, std::string_view name) {
  for (const std::string& p : path) {
    if (p == name) return true;
  }
  return false;
}

std::optional<std::string> attr(const XmlAttributes& attributes, std::string_view name) {
  for (const auto& [k, v] : attributes) {
    if (k == name) return v;
  }
  return std::nullopt;
}

}  // namespace tarnsight
