// The chain packages of a bundle: the packages tables, the changes each
// package declares, the default-install verdicts with their counters, and the
// payload owner map the payload tables need.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/burn/analyze.h"
#include "families/burn/condition.h"

namespace tarnsight::burn {

struct PayloadOwner {
  const XmlElement* package = nullptr;
  bool primary = false;  // the package's first payload reference
};
using PayloadOwners = std::map<std::string, PayloadOwner>;

struct ChainResult {
  Table packages;
  Table msi_properties;
  Table exe_commands;
  Table related;
  PayloadOwners owners;
  uint64_t installs = 0;
  uint64_t skipped = 0;
  uint64_t depends = 0;
  uint64_t cached_packages = 0;
  uint64_t cached_bytes = 0;
  std::vector<std::string> permanent;  // "{Name} [{Id}]"
  std::vector<std::string> own_ui;     // names
  uint64_t package_count = 0;
};

// Walks the chain once; appends each package's changes to the report.
ChainResult read_chain(const BundleContext& context,
                       const std::vector<ContainerLocation>& locations,
                       const VariableEnvironment& environment, Report& report);

std::string package_display_name(const XmlElement& package,
                                 const std::map<std::string, std::string>& names,
                                 std::string_view fallback);
std::optional<uint64_t> attached_container_index(const XmlElement& payload,
                                                 const ElementIndex& container_index);
std::string flag_text(std::optional<bool> flag);
Table related_packages_table(const ElementList& chain_packages);
std::string expand_variables(std::string_view text, const VariableEnvironment& environment);
PayloadOwners payload_package_index(const ElementList& chain_packages);

// The root Payload that the package's first payload reference names.
const XmlElement* primary_payload(const XmlElement& package, const ElementIndex& payloads);

// Packaging "embedded" in any ASCII case, or no Packaging but a Container.
bool payload_is_embedded(const XmlElement& payload);

}  // namespace tarnsight::burn
