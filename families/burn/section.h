// The .wixburn section of a WiX Burn bundle, the engine version in the
// engine's own bytes, the cabinets of the bundle's containers, and the
// "Burn section" block and "burn-containers" table of the "bundle" tab.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/source.h"
#include "formats/pe/pe.h"
#include "model/report.h"

namespace tarnsight::burn {

inline constexpr uint32_t kBurnMagic = 0x00F14300;

struct BurnSection {
  std::string bundle_code;  // "{XXXXXXXX-…}" from bytes 8 to 23
  std::vector<uint32_t> container_sizes;
  uint64_t section_offset = 0;  // the section's raw offset in the file
  uint32_t version = 0;
  uint32_t stub_size = 0;
  uint32_t checksum = 0;
  uint32_t signature_offset = 0;
  uint32_t signature_size = 0;
  uint32_t container_format = 0;
};

// No ".wixburn" section (none), a read or header error, or the section; a
// section of no containers is a Burn engine with no bundle attached.
IoResult<std::optional<BurnSection>> parse_burn_section(const ByteSource& source,
                                                        const std::vector<PeSection>& sections);

struct EngineVersion {
  std::string text;
  uint64_t offset = 0;
  std::string_view source;  // one of four fixed texts
};

// Exactly four dot-separated parts of 1 to 5 ASCII digits.
bool is_dotted_version(std::string_view text);

// The engine's version literal, found next to a known message or as the only
// dotted version in the first bytes of the engine; none when unsure.
std::optional<EngineVersion> find_engine_version(const ByteSource& source, const PeImage& image);

struct ContainerLocation {
  uint64_t index = 0;
  std::optional<uint64_t> offset;  // absent when no cabinet header was found
  uint64_t size = 0;
  std::string note;
};

// Whether a cabinet of exactly `size` bytes starts at `offset`, else why not.
Expected<void, std::string> check_container_cabinet(const ByteSource& source, uint64_t offset,
                                                    uint64_t size);

// One location per container of the section, in container order.
std::vector<ContainerLocation> find_container_cabinet(const BurnSection& section,
                                                      const ByteSource& source,
                                                      const PeImage& image);

struct CabinetEntry {
  std::string name;
  std::string compression;
  uint64_t size = 0;
  uint64_t folder = 0;
};

struct ContainerListing {
  struct Listed {
    std::vector<CabinetEntry> entries;
  };
  struct Unreadable {
    std::string error;
  };
  struct NotFound {};
  std::variant<Listed, Unreadable, NotFound> state;
};

// The files of the cabinet at the location, folder by folder.
ContainerListing list_container_cabinet(const ByteSource& source,
                                        const ContainerLocation& location);

// Cites the section header and its size array by file offset and length.
Evidence section_evidence(const BurnSection& section);

Fact fact_built_with(std::string value, Evidence evidence);
// "Built with" "WiX Toolset {version}", citing where the version was found.
Fact fact_engine_version(const EngineVersion& version);
Fact fact_bundle_code(std::string_view value, Evidence evidence);

// The report facts "Bundle code" and "Containers".
void push_section_facts(Report& report, const BurnSection& section, const Evidence& evidence);

// The "bundle" tab with its "Burn section" facts and "burn-containers" table.
Tab bundle_tab(const BurnSection& section, const std::vector<ContainerLocation>& locations,
               const std::vector<ContainerListing>& listings);

}  // namespace tarnsight::burn
