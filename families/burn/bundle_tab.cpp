// The "bundle" tab as the section and the container search leave it.
#include <fmt/format.h>

#include <set>

#include "families/burn/section.h"
#include "model/build.h"

namespace tarnsight::burn {

namespace {

BlockFacts section_block(const BurnSection& s) {
  // Each fact asks for its own Evidence, so none shares an object that another has taken over.
  auto fact = [&](std::string_view label, std::string value) {
    return fact_from_strings(std::string(label), std::move(value), section_evidence(s));
  };
  BlockFacts block{"Burn section", {}};
  block.facts.push_back(fact("Section version", std::to_string(s.version)));
  block.facts.push_back(fact_bundle_code(s.bundle_code, section_evidence(s)));
  block.facts.push_back(
      fact("Engine (stub) size", fmt::format("{} bytes (0x{:X})", s.stub_size, s.stub_size)));
  block.facts.push_back(fact("Original checksum", fmt::format("0x{:08X}", s.checksum)));
  // A zero in either field counts as no signature, so an offset without a size is not shown as a
  // range.
  block.facts.push_back(
      fact("Original engine signature",
           s.signature_offset == 0 || s.signature_size == 0
               ? std::string("none recorded")
               : fmt::format("{} bytes at 0x{:X}", s.signature_size, s.signature_offset)));
  block.facts.push_back(
      fact("Container format", s.container_format == 1
                                   ? std::string("1 (cabinet)")
                                   : fmt::format("{} (unknown)", s.container_format)));
  block.facts.push_back(fact("Containers", std::to_string(s.container_sizes.size())));
  return block;
}

// The listing's state picks the status text: listed, unreadable or not found. Files and
// Compression are filled for a listed cabinet alone, so an unknown count shows as blank and not as
// 0.
std::vector<std::string> container_row(const ContainerLocation& location,
                                       const ContainerListing& listing) {
  std::string files;
  std::string compression;
  std::string status;
  if (const auto* listed = std::get_if<ContainerListing::Listed>(&listing.state)) {
    files = std::to_string(listed->entries.size());
    // The set drops repeats and sorts the names: entries with MSZIP, none and MSZIP give "MSZIP,
    // none".
    std::set<std::string> names;
    for (const CabinetEntry& e : listed->entries) names.insert(e.compression);
    compression = fmt::format("{}", fmt::join(names, ", "));
    status = fmt::format("found: {}", location.note);
  } else if (const auto* bad = std::get_if<ContainerListing::Unreadable>(&listing.state)) {
    status = fmt::format("cabinet unreadable: {}", bad->error);
  } else {
    status = fmt::format("not found: {}", location.note);
  }
  // The cells follow the column order set in bundle_tab; a change to one needs the same change to
  // the other. Index 0 is the UX container, and higher indexes hold packages.
  return {std::to_string(location.index),
          location.index == 0 ? "UX (bootstrapper application + manifest)" : "attached packages",
          location.offset ? fmt::format("0x{:X}", *location.offset) : std::string(),
          std::to_string(location.size),
          std::move(files),
          std::move(compression),
          std::move(status)};
}

}  // namespace

Tab bundle_tab(const BurnSection& section, const std::vector<ContainerLocation>& locations,
               const std::vector<ContainerListing>& listings) {
  Tab tab = tab_new("bundle", "Bundle");
  tab.blocks.emplace_back(section_block(section));
  Table table = table_new(
      "burn-containers", "Containers",
      {number_column("#"), text_column("Role"), mono_column("Offset"), number_column("Size"),
       number_column("Files"), text_column("Compression"), text_column("Status")});
  std::vector<std::optional<uint64_t>> offsets;
  // Runs over the locations, so a container keeps its row even when the listings are fewer; such a
  // row reads as not found.
  for (size_t i = 0; i < locations.size(); ++i) {
    const ContainerListing none{ContainerListing::NotFound{}};
    table_push_row(table, container_row(locations[i], i < listings.size() ? listings[i] : none));
    // Pushed once per row, with an empty value where the container has no offset, so that
    // row_offsets keeps matching the table's rows by index.
    offsets.push_back(locations[i].offset);
  }
  table.row_offsets = std::move(offsets);
  tab.blocks.emplace_back(std::move(table));
  return tab;
}

}  // namespace tarnsight::burn
