// What the bundle itself does to the machine, outside its chain packages
// (Add/Remove Programs entry, Package Cache, downloads, update feed, removal
// of older versions), and the bundle-level notes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "families/burn/analyze.h"
#include "families/burn/chain.h"
#include "families/burn/payloads.h"

namespace tarnsight::burn {

struct RegistrationInputs {
  const BundleContext& context;
  const BurnSection& section;
  uint16_t machine = 0;  // the PE's COFF machine
  uint64_t file_length = 0;
  const std::vector<ContainerLocation>& locations;
  const ChainResult& chain;
  const PayloadStep& payloads;
};

// Changes 1 to 6, then notes N1 to N10, appended in that order.
void push_registration_changes_and_notes(Report& report, const RegistrationInputs& in);

std::vector<const ContainerLocation*> missing_attached_containers(
    const std::vector<ContainerLocation>& locations);
// "Container {}: {}" per container, joined by ". ".
std::string format_missing_containers(const std::vector<const ContainerLocation*>& missing);
std::map<std::string, uint64_t> count_by_element_name(const ElementList& elements);
// "{count} × {name}" per entry, joined by ", ".
std::string format_count_pairs(const std::map<std::string, uint64_t>& counts);

}  // namespace tarnsight::burn
