/*
 * Tests a probed PE file for traces of particular setup programs, using its overlay, version
 * strings, sections, resources and raw bytes. The finders keep no state and do not call one
 * another, so each can be asked alone. A hit comes back as evidence naming what was seen, mostly
 * with its place in the file. certificate_table_bytes differs in that it returns raw bytes for the
 * tag searches to work on.
 */
#include "families/other/stub_finders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/shared/resource_payloads.h"
#include "model/build.h"

namespace tarnsight {

std::optional<Evidence> find_par_trailer(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  // The length test must come before the subtraction below, which would wrap for an overlay
  // shorter than the trailer.
  if (!overlay.present || overlay.length < 8) return std::nullopt;
  static constexpr std::array<uint8_t, 8> kTrailer = {0x0A, 'P', 'A', 'R', '.', 'p', 'm', 0x0A};
  std::array<uint8_t, 8> tail{};
  // An overlay at 0x5000 of 0x100 bytes puts the trailer at 0x50F8.
  const uint64_t at = overlay.start + overlay.length - 8;
  if (!probe.source.read_exact_at(at, tail)) return std::nullopt;
  if (tail != kTrailer) return std::nullopt;
  return evidence_at("PAR::Packer trailer '\\nPAR.pm\\n' at the end of the overlay", at, 8);
}

std::optional<Evidence> find_c2r_setup(const StubProbe& probe) {
  const auto original = stub_version_value(probe, "OriginalFilename");
  const auto product = stub_version_value(probe, "ProductName");
  // The version strings are compared before the search through up to 32 MiB, so most files are
  // turned away without that scan. The file name matches in any case, but "Office" must appear
  // with exactly this spelling.
  if (!original || !ascii_iequals(*original, "Bootstrapper.exe")) return std::nullopt;
  if (!product || product->find("Office") == std::string::npos) return std::nullopt;
  static constexpr std::string_view kCode = "C2R::Setup";
  const auto hit = find_in_source(
      probe.source, std::span(reinterpret_cast<const uint8_t*>(kCode.data()), kCode.size()), 0,
      std::min<uint64_t>(probe.source.len(), 32ull << 20));
  // The result has two layers: the outer one is empty when the search failed, the inner one when
  // the text was not found.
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
    // Type 10 is RT_RCDATA. Both identifiers must be numeric; a resource whose type or name is a
    // string cannot match.
    if (type && name && *type == 10 && *name == 11111) return true;
  }
  return false;
}

std::optional<Evidence> find_msi_resource(const StubProbe& probe) {
  for (const ResourcePayload& payload : list_resource_payloads(probe)) {
    if (payload.kind != "msi") continue;
    // Returns at the first MSI in list order; later ones are not mentioned.
    return evidence_at(fmt::format("Windows Installer database (MSI) in resource {}", payload.path),
                       payload.offset, payload.size);
  }
  return std::nullopt;
}

std::optional<Evidence> find_resource_payloads(const StubProbe& probe) {
  const std::vector<ResourcePayload> payloads = list_resource_payloads(probe);
  if (payloads.empty()) return std::nullopt;
  std::optional<std::string> hint;
  // The keys are tried in this order and the first one containing a setup word supplies the hint.
  // A FileDescription of "Acme Setup" gives "FileDescription: Acme Setup", and ProductName is then
  // not consulted.
  for (std::string_view key :
       {"FileDescription", "ProductName", "OriginalFilename", "InternalName"}) {
    const auto value = stub_version_value(probe, key);
    if (!value) continue;
    const std::string lower = ascii_lower_copy(*value);
    for (std::string_view word : {"setup", "install", "bootstrap"}) {
      if (lower.find(word) != std::string::npos) {
        hint = fmt::format("{}: {}", key, *value);
        break;
      }
    }
    // The break above leaves only the word loop; this one stops the key loop, so a later key
    // cannot overwrite the hint.
    if (hint) break;
  }
  // One payload is enough with a hint; without one, a single embedded archive could belong to an
  // ordinary program, so two are required.
  if (!hint && payloads.size() < 2) return std::nullopt;
  uint64_t total = 0;
  for (const ResourcePayload& payload : payloads) total += payload.size;
  std::string text = fmt::format("{} installer/archive payload(s) in resources ({})",
                                 payloads.size(), format_size(total));
  if (hint) text += fmt::format("; version info {}", *hint);
  return evidence_from_owned(std::move(text));
}

std::optional<std::pair<uint64_t, Bytes>> certificate_table_bytes(const StubProbe& probe) {
  static constexpr uint64_t kLimit = 4194304;
  if (!probe.image.certificate) return std::nullopt;
  const uint64_t offset = probe.image.certificate->offset;
  const uint64_t len = probe.source.len();
  // The header's size may reach past the end of a cut-off file, so it is clamped. With offset 900,
  // size 300 and a 1000-byte file, 100 bytes are read; an offset past the end gives 0 instead of a
  // wrapped difference.
  const uint64_t available = offset > len ? 0 : len - offset;
  const uint64_t size = std::min(probe.image.certificate->size, available);
  auto bytes = probe.source.read_vec_at(offset, size, kLimit);
  if (!bytes) return std::nullopt;
  return std::make_pair(offset, std::move(*bytes));
}

}  // namespace tarnsight
