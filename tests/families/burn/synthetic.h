// Synthetic bundles for hostile and edge cases: a small engine image from the
// test-side PE writer with a .wixburn section, followed by whatever bytes a
// test appends (cabinets from the test-side cabinet writer, junk, nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/source.h"
#include "support/cab_builder.h"
#include "support/pe_builder.h"

namespace tarnsight::burn_test {

struct SectionSpec {
  std::vector<uint32_t> sizes;
  uint32_t magic = 0x00F14300;
  uint32_t signature_offset = 0;
  uint32_t signature_size = 0;
};

inline Bytes burn_header(uint32_t stub, const SectionSpec& s) {
  testing::PeBytes b;
  testing::put_u32(b, 0, s.magic);
  testing::put_u32(b, 4, 2);
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(0x10 + i));
  testing::put_u32(b, 24, stub);
  testing::put_u32(b, 28, 0x1234);
  testing::put_u32(b, 32, s.signature_offset);
  testing::put_u32(b, 36, s.signature_size);
  testing::put_u32(b, 40, 1);
  testing::put_u32(b, 44, static_cast<uint32_t>(s.sizes.size()));
  for (size_t i = 0; i < s.sizes.size(); ++i) testing::put_u32(b, 48 + 4 * i, s.sizes[i]);
  return b;
}

inline Bytes engine_image(const Bytes& rdata, const Bytes& wixburn) {
  testing::PeSpec spec = testing::basic_pe();
  testing::add_section(spec, ".text", 0x60000020, {0xC3});
  testing::add_section(spec, ".rdata", 0x40000040, rdata.empty() ? Bytes{0} : rdata);
  testing::add_section(spec, ".wixburn", 0xC0000040, wixburn);
  return testing::build_pe(spec);
}

// The engine (its stub size written into the section), then `tail`.
inline Bytes synthetic_bundle(const SectionSpec& s, const Bytes& tail, const Bytes& rdata = {}) {
  const size_t stub = engine_image(rdata, burn_header(0, s)).size();
  Bytes out = engine_image(rdata, burn_header(static_cast<uint32_t>(stub), s));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

inline size_t engine_size(const SectionSpec& s, const Bytes& rdata = {}) {
  return engine_image(rdata, burn_header(0, s)).size();
}

// A stored cabinet holding the given files in one folder.
inline Bytes small_cabinet(const std::vector<std::pair<std::string, std::string>>& files) {
  testing::CabBuilder cab;
  const uint16_t folder = cab.folder(testing::kStored);
  for (const auto& [name, text] : files) cab.file(name, folder, Bytes(text.begin(), text.end()));
  return cab.build();
}

}  // namespace tarnsight::burn_test
