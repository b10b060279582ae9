/*
 * Looks for signs of installer families in a Windows program: its version info, its application
 * manifest, its overlay, and what the shared finders report. Each helper answers evidence or
 * nothing, and identify_stub asks them in a fixed order, pairing the first hit with its StubKind.
 * packages_probe builds the probe itself and passes on only the evidence's source text.
 */
#include "engine/identify.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/other/stub_finders.h"
#include "families/sevenz/sfx.h"
#include "model/build.h"

namespace tarnsight {

namespace {

// Matches letter case exactly: the manifest test lowers its text first, while the version words
// must appear as spelled.
bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// InstallShield launchers by their version words.
std::optional<Evidence> installshield_version_words(const StubProbe& probe) {
  // A missing value counts as empty text, which contains none of the words below, so it cannot
  // cause a hit.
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
  bool hit =
      vendor ? contains(description, "Setup Launcher")
             : contains(description, "Setup Launcher") && (contains(description, "InstallScript") ||
                                                           contains(description, "InstallShield"));
  // InstallShield in the product name makes the weaker word "Setup" in the description enough,
  // with or without a vendor word.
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
  // Both signatures have 13 characters and need a zero byte right after them, at index 13, so 14
  // bytes are the least that can match.
  if (!head || head->size() < 14) return std::nullopt;
  for (std::string_view signature :
       {std::string_view("InstallShield"), std::string_view("ISSetupStream")}) {
    if (std::equal(signature.begin(), signature.end(), head->begin()) && (*head)[13] == 0) {
      return evidence_at(fmt::format("overlay starts with the {} stream signature", signature),
                         overlay.start, 14);
    }
  }
  return std::nullopt;
}

// The Microsoft Store Installer by its original file name.
std::optional<Evidence> store_installer_name(const StubProbe& probe) {
  const auto original = stub_version_value(probe, "OriginalFilename");
  if (!original || original->size() != 18 || !ascii_iequals(*original, "StoreInstaller.exe"))
    return std::nullopt;
  return evidence_from("version info: OriginalFilename StoreInstaller.exe");
}

// InstallBuilder by the description of its application manifest.
std::optional<Evidence> installbuilder_manifest(const StubProbe& probe) {
  const auto manifest = read_manifest(probe.source, probe.resources);
  if (!manifest) return std::nullopt;
  static constexpr std::string_view kOpen = "<description>";
  const size_t open = manifest->find(kOpen);
  if (open == std::string::npos) return std::nullopt;
  const size_t start = open + kOpen.size();
  // Without a closing tag the description runs to the end of the manifest. The trimmed view points
  // into the manifest text, which must outlive it.
  const size_t close = manifest->find("</description>", start);
  const std::string_view description = trim_text(std::string_view(*manifest).substr(
      start, close == std::string::npos ? std::string::npos : close - start));
  // Lowered for the comparison only; the evidence quotes the original spelling.
  const std::string lower = ascii_lower_copy(description);
  if (!contains(lower, "bitrock installer") && !contains(lower, "installbuilder"))
    return std::nullopt;
  return evidence_from_owned(fmt::format("manifest description '{}'", description));
}

std::optional<StubId> seven_zip_overlay(const StubProbe& probe) {
  auto sfx = read_sfx_config(probe);
  if (!sfx) return std::nullopt;
  const char* what = sfx->config_text ? "7-Zip SFX config block and 7z archive" : "7z archive";
  // The evidence covers no more than the archive window: an archive end of 900 with a window of
  // 700 gives a length of 700.
  const uint64_t length = std::min(sfx->archive.archive_end, sfx->archive_window);
  return StubId{
      evidence_at(fmt::format("{} in the PE overlay ({} files)", what, sfx->archive.files.size()),
                  sfx->archive_offset, length),
      StubKind::seven_zip_sfx, sfx->config_text.has_value()};
}

}  // namespace

// The order decides when several signs are present: a launcher with InstallShield version words
// and a 7z archive in its overlay is reported as InstallShield, because that test comes before
// seven_zip_overlay. Moving a line can change the family of such a file.
std::optional<StubId> identify_stub(const StubProbe& probe) {
  // Squirrel bundles, store and updater tags, updater resources, Advanced
  // Installer tables, Qt IFW trailers and install4j are not recognised yet.
  if (auto e = store_installer_name(probe)) return StubId{*e, StubKind::store_installer};
  if (auto e = installbuilder_manifest(probe)) return StubId{*e, StubKind::install_builder};
  if (auto e = installshield_version_words(probe)) return StubId{*e, StubKind::install_shield};
  if (auto e = installshield_stream_signature(probe)) return StubId{*e, StubKind::install_shield};
  if (auto id = seven_zip_overlay(probe)) return id;
  if (auto e = find_par_trailer(probe)) return StubId{*e, StubKind::par_packer};
  if (auto e = find_c2r_setup(probe)) return StubId{*e, StubKind::office_c2r};
  if (foreign_format_signs(probe)) return std::nullopt;
  // MSI resources, resource payloads and download stubs: not recognised yet.
  return std::nullopt;
}

std::optional<std::string> packages_probe(const ByteSource& source, const PeImage& image) {
  const StubProbe probe = new_stub_probe(source, image);
  auto id = identify_stub(probe);
  if (!id) return std::nullopt;
  return id->evidence.source;
}

}  // namespace tarnsight
