// A flat list of XML elements, each with its path of names from the root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnsight {

using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

struct XmlPathElement {
  std::vector<std::string> path;  // element names from the root, this one last
  XmlAttributes attributes;
  std::string text;
};

// Stops after 100,000 elements or at the first element nested deeper than 64,
// keeping what was read.
std::vector<XmlPathElement> parse_xml_elements(std::string_view xml);

// Whether any name of the path equals `name` exactly.
bool path_contains(const std::vector<std::string>& path, std::string_view name);

// Value of the first attribute named exactly `name`.
std::optional<std::string> attr(const XmlAttributes& attributes, std::string_view name);

}  // namespace tarnsight
