// Small PE files for the stub recognisers: resources, extra sections, an
// overlay and a certificate table, and the probe over them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/source.h"
#include "formats/pe/pe.h"
#include "formats/pe/stub_probe.h"
#include "support/pe_builder.h"

namespace tarnsight::stubkit {

using testing::PeBytes;
using testing::ResourceSpec;

// Describes one PE file to build. Without resources build_stub starts from the basic file, and
// without a certificate it returns after a single build.
struct StubSpec {
  std::vector<ResourceSpec> resources;
  std::vector<std::pair<std::string, PeBytes>> sections;
  PeBytes overlay;
  std::optional<PeBytes> certificate;  // placed after the overlay, 8-aligned
};

// A certificate needs two builds. The first gives the file length, and so the place of the table;
// the second adds zeros up to the next multiple of 8, then the certificate. A length of 1030 gives
// (1030 + 7) / 8 * 8 = 1032, so two zeros.
inline PeBytes build_stub(const StubSpec& stub) {
  testing::PeSpec spec =
      stub.resources.empty() ? testing::basic_pe() : testing::pe_with_resources(stub.resources);
  testing::add_section(spec, ".text", 0x60000020, PeBytes(0x200, 0xCC));
  for (const auto& [name, data] : stub.sections) testing::add_section(spec, name, 0x40000040, data);
  spec.tail = stub.overlay;
  PeBytes out = testing::build_pe(spec);
  if (!stub.certificate) return out;
  const size_t at = (out.size() + 7) / 8 * 8;
  spec.tail.resize(spec.tail.size() + (at - out.size()), 0);
  spec.tail.insert(spec.tail.end(), stub.certificate->begin(), stub.certificate->end());
  // Directory entry 4 is the certificate table, whose address is a file offset and not a virtual
  // address.
  spec.directories[4] = {static_cast<uint32_t>(at),
                         static_cast<uint32_t>(stub.certificate->size())};
  return testing::build_pe(spec);
}

// Holds the bytes, headers and details together with the probe made from them. The probe is
// declared last, so it is built after them and destroyed first.
struct Probed {
  explicit Probed(PeBytes bytes) : source(std::move(bytes)) {
    auto parsed = parse_pe_headers(source);
    // After a failed parse the image stays as constructed and the probe is still made, so a test
    // sees no error here.
    if (parsed) image = std::move(*parsed);
    details = read_pe_details(source, image);
    probe.emplace(new_stub_probe(source, image, details));
  }
  MemorySource source;
  PeImage image;
  PeDetails details;
  std::optional<StubProbe> probe;
};

inline std::unique_ptr<Probed> probe_of(const StubSpec& spec) {
  return std::make_unique<Probed>(build_stub(spec));
}

inline PeBytes text_bytes(std::string_view s) { return PeBytes(s.begin(), s.end()); }

inline ResourceSpec version_words(std::vector<std::pair<std::u16string, std::u16string>> words) {
  return ResourceSpec(uint16_t{16}, uint16_t{1}, 1033,
                      testing::version_resource(std::nullopt, {std::move(words)}));
}

// Appends the low byte first: 10001 is 0x2711 and writes 11 27 00 00.
inline void put_u32le(PeBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_u64le(PeBytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace tarnsight::stubkit

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnsight::stubkit {

// A program written by tests/fixtures/stubs/make-stubs.py, probed.
inline std::unique_ptr<Probed> fixture(const std::string& name) {
  // A missing file reads as no bytes, so the probe is then made over an empty source.
  std::ifstream in(std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "stubs" / name,
                   std::ios::binary);
  return std::make_unique<Probed>(PeBytes(std::istreambuf_iterator<char>(in), {}));
}

inline PeBytes fixture_src(const std::string& name) {
  std::ifstream in(std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "stubs" / "src" / name,
                   std::ios::binary);
  return PeBytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnsight::stubkit
