/*
 * Recognises several small setup families by traces they leave in a file: tags near the signature,
 * records in the overlay, resources, version values and manifest text. The public functions pass
 * the probe to private helpers, which call a reader for the format and turn its find into
 * evidence, with offset and length where the sign has a place in the file. No match and an
 * unreadable structure both answer nothing.
 */
#include "families/other/identify.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/other/install4j_config.h"
#include "families/other/qtifw_trailer.h"
#include "families/other/store_tags.h"
#include "families/other/stub_finders.h"
#include "families/shared/advinst_footer.h"
#include "formats/pe/resource_path.h"
#include "model/build.h"

namespace tarnsight {

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The Microsoft Store Installer by its original file name.
std::optional<Evidence> store_installer_name(const StubProbe& probe) {
  const auto original = stub_version_value(probe, "OriginalFilename");
  // The whole name must match, in any ASCII case. It has 18 characters, so "StoreInstaller
  // (1).exe" with 22 is refused.
  if (!original || original->size() != 18 || !ascii_iequals(*original, "StoreInstaller.exe"))
    return std::nullopt;
  return evidence_from("version info: OriginalFilename StoreInstaller.exe");
}

// InstallBuilder by the description of its application manifest.
std::optional<Evidence> installbuilder_manifest(const StubProbe& probe) {
  const auto manifest = read_manifest(probe.source, probe.resources);
  if (!manifest) return std::nullopt;
  static constexpr std::string_view kOpen = "<description>";
  // This is a plain text search, not an XML parse: the first tag spelled exactly so counts, and
  // one with attributes isn't found.
  const size_t open = manifest->find(kOpen);
  if (open == std::string::npos) return std::nullopt;
  const size_t start = open + kOpen.size();
  const size_t close = manifest->find("</description>", start);
  // Without a closing tag the description runs to the end of the manifest. It is a view into
  // manifest, which must outlive it.
  const std::string_view description = trim_text(std::string_view(*manifest).substr(
      start, close == std::string::npos ? std::string::npos : close - start));
  // The words are compared in lower case, while the evidence keeps the original spelling.
  const std::string lower = ascii_lower_copy(description);
  if (!contains(lower, "bitrock installer") && !contains(lower, "installbuilder"))
    return std::nullopt;
  return evidence_from_owned(fmt::format("manifest description '{}'", description));
}

std::optional<Evidence> store_tag(const StubProbe& probe) {
  const auto tag = find_store_tag(probe);
  if (!tag) return std::nullopt;
  return evidence_at("Microsoft Store Installer tag (MSStoreTag001) after the signature",
                     tag->offset, tag->length);
}

std::optional<Evidence> omaha_tag(const StubProbe& probe) {
  const auto tag = find_omaha_tag(probe);
  if (!tag) return std::nullopt;
  // The range is 14 bytes plus the tag's text, so a text of 20 bytes gives 34.
  return evidence_at("Omaha tag (Gact2.0Omaha) in the certificate padding", tag->offset,
                     14 + tag->text.size());
}

// Only the first updater resource counts, and only when its data is in the file.
std::optional<Evidence> updater_resource(const StubProbe& probe) {
  const PeResource* resource = find_updater_resource(probe.resources);
  if (!resource || !resource->file_offset) return std::nullopt;
  const uint64_t offset = *resource->file_offset;
  const uint64_t len = probe.source.len();
  // The order matters: once offset is known to lie within the file, len - offset can't wrap. With
  // len 1000, offset 900 and size 200, the size exceeds the 100 bytes left and the resource is
  // refused.
  if (offset > len || resource->size > len - offset) return std::nullopt;
  return evidence_at(fmt::format("Google updater resource {}", resource_path(*resource)), offset,
                     resource->size);
}

std::optional<Evidence> advinst_table(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  if (!overlay.present) return std::nullopt;
  // The footer is looked up from the overlay's end, not the file's. The evidence then runs from
  // the table's start to that same end.
  const uint64_t end = overlay.start + overlay.length;
  const auto footer = read_advinst_footer(probe.source, end);
  if (!footer) return std::nullopt;
  return evidence_at(fmt::format("Advanced Installer payload table (ADVINSTSFX footer, {} entries)",
                                 footer->entries.size()),
                     footer->table_offset, end - footer->table_offset);
}

std::optional<Evidence> qtifw_trailer(const StubProbe& probe) {
  const auto trailer = find_qtifw_trailer(probe);
  if (!trailer) return std::nullopt;
  return evidence_at("Qt Installer Framework trailer (magic cookie 0xc2630a1c99d668f8)",
                     trailer->trailer_offset, 32);
}

// Only the first entry 122 is looked at: it must name an install4j runtime class.
std::optional<Evidence> install4j_launcher(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  if (!overlay.present) return std::nullopt;
  const auto entries = read_install4j_config(probe.source, overlay.start);
  if (!entries) return std::nullopt;
  for (const Install4jEntry& entry : *entries) {
    if (entry.id != 122) continue;
    if (!entry.text.starts_with("com.install4j.runtime.installer.")) return std::nullopt;
    // The evidence points at the 24-byte header, not at the entry itself, because entries carry no
    // file offset.
    return evidence_at(fmt::format("install4j launcher configuration (magic D5 13 E4 E8), main "
                                   "class {}",
                                   entry.text),
                       overlay.start, 24);
  }
  // A readable configuration without an entry 122 isn't enough.
  return std::nullopt;
}

}  // namespace

std::optional<Evidence> identify_store_installer(const StubProbe& probe) {
  // The tag's evidence has a place in the file, the name's is text alone.
  if (auto e = store_tag(probe)) return e;
  return store_installer_name(probe);
}

std::optional<Evidence> identify_google_updater(const StubProbe& probe) {
  if (auto e = omaha_tag(probe)) return e;
  return updater_resource(probe);
}

std::optional<Evidence> identify_advanced_installer(const StubProbe& probe) {
  return advinst_table(probe);
}

std::optional<Evidence> identify_qt_ifw(const StubProbe& probe) { return qtifw_trailer(probe); }

std::optional<Evidence> identify_install4j(const StubProbe& probe) {
  return install4j_launcher(probe);
}

std::optional<Evidence> identify_install_builder(const StubProbe& probe) {
  return installbuilder_manifest(probe);
}

std::optional<Evidence> other_readers_signs(const StubProbe& probe) {
  // The check is used as a plain yes or no, so the evidence names all the possible signs, not the
  // one that was found.
  if (!foreign_format_signs(probe)) return std::nullopt;
  return evidence_from("a .wixburn or .ndata section, or RCDATA resource 11111");
}

}  // namespace tarnsight
