/*
 * Decides whether a program is an InstallShield launcher and returns the evidence for it. The
 * version strings are checked first, and the overlay is read only if they don't match, so the
 * evidence names the first test that passed. An empty result means that neither matched.
 */
#include "families/installshield/identify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "model/build.h"

namespace tarnsight {

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// InstallShield launchers by their version words.
std::optional<Evidence> installshield_version_words(const StubProbe& probe) {
  // Absent strings become empty, which no word below matches, so a missing field can't cause a
  // hit.
  const std::string company = stub_version_value(probe, "CompanyName").value_or("");
  const std::string description = stub_version_value(probe, "FileDescription").value_or("");
  const std::string product = stub_version_value(probe, "ProductName").value_or("");
  const std::string copyright = stub_version_value(probe, "LegalCopyright").value_or("");
  static constexpr std::array<std::string_view, 4> kVendors = {"InstallShield", "Flexera",
                                                               "Macrovision", "Acresso"};
  bool vendor = false;
  for (std::string_view word : kVendors) {
    if (contains(company, word) || contains(copyright, word)) {
      vendor = true;
      break;
    }
  }
  // A known vendor in CompanyName or LegalCopyright makes "Setup Launcher" enough. Otherwise the
  // description must name the product itself, as in "InstallScript Setup Launcher". Matching is
  // case-sensitive.
  bool hit =
      vendor ? contains(description, "Setup Launcher")
             : contains(description, "Setup Launcher") && (contains(description, "InstallScript") ||
                                                           contains(description, "InstallShield"));
  // Second chance, with or without a vendor: the product name carries the brand and the
  // description needs only "Setup".
  if (!hit) hit = contains(product, "InstallShield") && contains(description, "Setup");
  if (!hit) return std::nullopt;
  return evidence_from_owned(
      fmt::format("version info: FileDescription '{}', CompanyName '{}', LegalCopyright '{}'",
                  description, company, copyright));
}

// The overlay starts with an InstallShield stream signature.
std::optional<Evidence> installshield_stream_signature(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  if (!overlay.present) return std::nullopt;
  auto head = probe.source.read_vec_upto(overlay.start, 16);
  if (!head || head->size() < 14) return std::nullopt;
  for (std::string_view signature :
       {std::string_view("InstallShield"), std::string_view("ISSetupStream")}) {
    // Both signatures are 13 characters long, so index 13 is their terminating zero in either
    // case. The check for 14 bytes above keeps this comparison within the data.
    if (std::equal(signature.begin(), signature.end(), head->begin()) && (*head)[13] == 0) {
      return evidence_at(fmt::format("overlay starts with the {} stream signature", signature),
                         overlay.start, 14);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Evidence> identify_installshield(const StubProbe& probe) {
  if (auto e = installshield_version_words(probe)) return e;
  return installshield_stream_signature(probe);
}

}  // namespace tarnsight
