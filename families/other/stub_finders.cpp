#include "families/other/stub_finders.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/case_fold.h"
#include "model/build.h"

namespace tarnsight {

std::optional<Evidence> find_par_trailer(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  if (!overlay.present || overlay.length < 8) return std::nullopt;
  static constexpr std::array<uint8_t, 8> kTrailer = {0x0A, 'P', 'A', 'R', '.', 'p', 'm', 0x0A};
  std::array<uint8_t, 8> tail{};
  const uint64_t at = overlay.start + overlay.length - 8;
  if (!probe.source.read_exact_at(at, tail)) return std::nullopt;
  if (tail != kTrailer) return std::nullopt;
  return evidence_at("PAR::Packer trailer '\\nPAR.pm\\n' at the end of the overlay", at, 8);
}

std::optional<Evidence> find_c2r_setup(const StubProbe& probe) {
  const auto original = stub_version_value(probe, "OriginalFilename");
  const auto product = stub_version_value(probe, "ProductName");
  if (!original || !ascii_iequals(*original, "Bootstrapper.exe")) return std::nullopt;
  if (!product || product->find("Office") == std::string::npos) return std::nullopt;
  static constexpr std::string_view kCode = "C2R::Setup";
  const auto hit = find_in_source(
      probe.source, std::span(reinterpret_cast<const uint8_t*>(kCode.data()), kCode.size()), 0,
      std::min<uint64_t>(probe.source.len(), 32ull << 20));
  if (!hit || !*hit) return std::nullopt;
  return evidence_at("Click-to-Run setup code (C2R::Setup) in an Office bootstrapper", **hit,
                     kCode.size());
}

bool foreign_format_signs(const StubProbe& probe) {
  for (const PeSection& section : probe.image.sections) {
    if (section.name == ".wixburn" || section.name == ".ndata") return true;
  }
  for (const PeResource& resource : probe.resources) {
    const auto* type = std::get_if<uint16_t>(&resource.type);
    const auto* name = std::get_if<uint16_t>(&resource.name);
    if (type && name && *type == 10 && *name == 11111) return true;
  }
  return false;
}

}  // namespace tarnsight
