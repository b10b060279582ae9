// Reading the .wixburn section, the probe of the "WiX Burn" entry, and the
// evidence and facts that cite the section.
#include "families/burn/section.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/text.h"
#include "families/burn/family.h"
#include "formats/pe/pe.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::burn {

namespace {

// The header is magic, version, a 16-byte code and six more 32-bit fields: 4 + 4 + 16 + 24 = 48.
// The container sizes follow directly after it.
constexpr uint64_t kHeaderSize = 48;
// Checked before the size array is read, so a corrupt count can ask for at most 256 * 4 = 1024
// bytes.
constexpr uint32_t kMaxContainers = 256;

}  // namespace

IoResult<std::optional<BurnSection>> parse_burn_section(const ByteSource& source,
                                                        const std::vector<PeSection>& sections) {
  const PeSection* found = find_section(sections, ".wixburn");
  if (!found) return std::optional<BurnSection>();
  const uint64_t offset = found->raw_offset;
  const uint64_t len = source.len();
  // Cuts the section to what the file really holds. A raw offset at or past the end gives 0, which
  // also keeps len - offset from wrapping. With 40 bytes left the header read comes up short and
  // is reported below with that number.
  const uint64_t available = offset >= len ? 0 : std::min<uint64_t>(found->raw_size, len - offset);
  auto header = source.read_vec_upto(offset, std::min(available, kHeaderSize));
  if (!header) return unexpected(std::move(header).error());
  ByteCursor h(*header);
  BurnSection s;
  s.section_offset = offset;
  const uint32_t magic = h.u32();
  s.version = h.u32();
  const auto bundle_code = h.bytes(16);
  s.stub_size = h.u32();
  s.checksum = h.u32();
  s.signature_offset = h.u32();
  s.signature_size = h.u32();
  s.container_format = h.u32();
  const uint32_t count = h.u32();
  // One check covers all the reads above, so no field may be relied on before it. It also proves
  // that available is at least 48, which the subtraction for the size array needs.
  if (!h.ok()) {
    return unexpected(IoError::invalid_data(
        fmt::format(".wixburn section is only {} bytes on disk (need at least 48)", available)));
  }
  // Tested before the count, so that a section of some other layout is reported by its magic and
  // not by a meaningless number of containers.
  if (magic != kBurnMagic) {
    return unexpected(IoError::invalid_data(
        fmt::format(".wixburn section magic is 0x{:08X}, expected 0x{:08X}", magic, kBurnMagic)));
  }
  // No containers: the engine alone, with no bundle attached.
  if (count > kMaxContainers) {
    return unexpected(
        IoError::invalid_data(fmt::format(".wixburn section declares {} containers", count)));
  }
  // A count of 0 reads nothing and leaves the size list empty, which is a valid result. With 3
  // containers and 56 bytes available only 8 bytes are read, the third size fails and the section
  // is rejected.
  auto read = source.read_vec_upto(offset + kHeaderSize,
                                   std::min(4 * uint64_t{count}, available - kHeaderSize));
  if (!read) return unexpected(std::move(read).error());
  ByteCursor sizes(*read);
  for (uint32_t i = 0; i < count; ++i) s.container_sizes.push_back(sizes.u32());
  if (!sizes.ok()) {
    return unexpected(IoError::invalid_data(fmt::format(
        ".wixburn section declares {} containers but holds only {} bytes", count, available)));
  }
  s.bundle_code = format_guid(bundle_code.first<16>());
  return std::optional<BurnSection>(std::move(s));
}

// Covers the header and the array that follows it: two containers give 48 + 8 = 56 bytes.
Evidence section_evidence(const BurnSection& section) {
  return evidence_at(".wixburn section", section.section_offset,
                     kHeaderSize + 4 * uint64_t{section.container_sizes.size()});
}

// Every fact made here is marked Likely, including the engine version, which comes through this
// function.
Fact fact_built_with(std::string value, Evidence evidence) {
  Fact fact = fact_from_strings(std::string(words::burn::kFactBuiltWith), std::move(value),
                                std::move(evidence));
  fact.certainty = Certainty::Likely;
  return fact;
}

Fact fact_engine_version(const EngineVersion& version) {
  return fact_built_with(fmt::format("WiX Toolset {}", version.text),
                         evidence_at(fmt::format("Burn engine: {}", version.source), version.offset,
                                     version.text.size()));
}

Fact fact_bundle_code(std::string_view value, Evidence evidence) {
  return fact_from_strs(words::kFactBundleCode, value, std::move(evidence));
}

void push_section_facts(Report& report, const BurnSection& section, const Evidence& evidence) {
  report_push_fact(report, fact_bundle_code(section.bundle_code, evidence));
  report_push_fact(
      report,
      fact_from_strings("Containers", std::to_string(section.container_sizes.size()), evidence));
}

}  // namespace tarnsight::burn

namespace tarnsight {

// A read error, a bad header and a missing section all end as no match; the error text is dropped.
// The result must be tested before the optional inside it. The magic is spelled out in the
// messages and holds because the parser accepts only kBurnMagic, so a change to one needs a change
// to the other.
std::optional<std::string> burn_probe(const ByteSource& source, const PeImage& image) {
  auto section = burn::parse_burn_section(source, image.sections);
  if (!section || !*section) return std::nullopt;
  const size_t count = (*section)->container_sizes.size();
  if (count == 0) {
    return fmt::format(
        ".wixburn section at 0x{:X} with the Burn magic 0x00F14300 and no containers (a Burn "
        "engine with no bundle attached)",
        (*section)->section_offset);
  }
  return fmt::format(".wixburn section at 0x{:X} with the Burn magic 0x00F14300 ({} container{})",
                     (*section)->section_offset, count, count == 1 ? "" : "s");
}

}  // namespace tarnsight
