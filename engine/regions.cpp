/*
 * Maps byte ranges of the scanned file to named regions and arranges them as a tree. The PE layout
 * is computed from header fields with the fixed structure sizes of the format, while payloads and
 * installer markers come from offsets that a reader left in the report. Positions are absolute
 * file offsets, in nested regions as well. content_regions adds to the tree already in the report,
 * so it belongs after the reader has filled in the payloads and the kind.
 */
#include "engine/regions.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "model/build.h"

namespace tarnsight {

namespace {

Region region(uint64_t start, uint64_t length, std::string kind, std::string category,
              std::string label, std::optional<std::string> value = std::nullopt) {
  Region r;
  r.start = start;
  r.length = length;
  r.kind = std::move(kind);
  r.category = std::move(category);
  r.label = std::move(label);
  r.value = std::move(value);
  return r;
}

std::string machine_text(uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "x86";
    case 0x01C4:
      return "ARM";
    case 0x8664:
      return "x64";
    case 0xAA64:
      return "ARM64";
    default:
      return "other";
  }
}

// [offset, offset + min(size, file size - offset)), or nothing when the offset
// is not below the file size or the length would be 0.
std::optional<Region> located(uint64_t offset, uint64_t size, uint64_t file_size) {
  // The offset is tested first so that the subtraction cannot wrap, and the size is compared with
  // what is left because offset + size could overflow. Offset 900 with size 200 in a file of 1000
  // bytes gives a length of 100.
  if (offset >= file_size || size == 0) return std::nullopt;
  Region r;
  r.start = offset;
  r.length = std::min(size, file_size - offset);
  return r;
}

}  // namespace

std::vector<Region> pe_regions(const PeImage& image, uint64_t file_size) {
  const uint64_t nt = image.e_lfanew;
  const uint64_t opt_size = image.optional_header_size;
  std::vector<Region> top;

  Region dos = region(0, 64, "pe.dos", "dos", "DOS header", "MZ");
  dos.children.push_back(
      region(60, 4, "pe.dos.e_lfanew", "dos", "e_lfanew", fmt::format("0x{:X}", nt)));
  top.push_back(std::move(dos));
  // The stub is whatever lies between the 64-byte DOS header and the NT headers; when they follow
  // directly or overlap it, there is none.
  if (nt > 64) top.push_back(region(64, nt - 64, "pe.dos.stub", "dos", "DOS stub"));

  // 24 is the 4-byte signature plus the 20-byte COFF header; the optional header follows with the
  // size the file states.
  Region nt_headers = region(nt, 24 + opt_size, "pe.nt", "coff", "NT headers");
  nt_headers.children.push_back(region(nt, 4, "pe.signature", "coff", "PE signature", "PE\\0\\0"));
  nt_headers.children.push_back(
      region(nt + 4, 20, "pe.coff", "coff", "COFF file header", machine_text(image.machine)));
  Region optional = region(nt + 24, opt_size, "pe.optional", "optional", "Optional header",
                           image.pe32_plus ? "PE32+" : "PE32");
  const uint64_t dirs = image.data_directories.size();
  if (dirs != 0) {
    // The directories start after the fixed part of the optional header, 112 bytes in PE32+ and 96
    // in PE32, and take 8 bytes each. With the NT headers at 128, a PE32+ image has them at 128 +
    // 24 + 112 = 264.
    optional.children.push_back(region(nt + 24 + (image.pe32_plus ? 112 : 96), 8 * dirs,
                                       "pe.datadirs", "directory", "Data directories",
                                       fmt::format("{} entries", dirs)));
  }
  nt_headers.children.push_back(std::move(optional));
  top.push_back(std::move(nt_headers));

  // The section table follows the optional header, 40 bytes per entry: NT headers at 128 and an
  // optional header of 240 bytes put it at 392, and its second entry at 432.
  const uint64_t table = nt + 24 + opt_size;
  const uint64_t n = image.sections.size();
  Region sections = region(table, 40 * n, "pe.sections", "section", "Section table",
                           fmt::format("{} sections", n));
  for (uint64_t i = 0; i < n; ++i) {
    sections.children.push_back(region(table + 40 * i, 40, "pe.section.header", "section",
                                       fmt::format("Section header {}", image.sections[i].name)));
  }
  top.push_back(std::move(sections));

  for (const PeSection& s : image.sections) {
    // Section data cut off by the end of the file is shortened; a section with no data in the file
    // gets no region, though its header keeps one.
    if (auto r = located(s.raw_offset, s.raw_size, file_size)) {
      top.push_back(region(r->start, r->length, "pe.section.data", "section-data",
                           fmt::format("Section {}", s.name),
                           fmt::format("RVA 0x{:X}", s.virtual_address)));
    }
  }
  if (image.overlay.present) {
    top.push_back(region(image.overlay.start, image.overlay.length, "pe.overlay", "overlay",
                         "Overlay (data after the image)", format_size(image.overlay.length)));
  }
  if (image.certificate && image.certificate->offset < file_size) {
    const uint64_t len = std::min(image.certificate->size, file_size - image.certificate->offset);
    top.push_back(region(image.certificate->offset, len, "pe.certificates", "signature",
                         "Authenticode signature (certificate table)", format_size(len)));
  }
  if (image.after_certificate) {
    top.push_back(region(image.after_certificate->start, image.after_certificate->length,
                         "pe.after-cert", "overlay", "Data after the signature",
                         format_size(image.after_certificate->length)));
  }

  std::vector<Region> tree;
  insert_sorted_regions(tree, std::move(top));
  return tree;
}

Region cfb_header_region(uint64_t file_size) {
  return region(0, std::min<uint64_t>(file_size, 512), "cfb.header", "container",
                "Compound File Binary header", "D0 CF 11 E0");
}

void content_regions(Report& report) {
  const uint64_t file_size = report.file.size;
  std::vector<Region> found;
  size_t payload_regions = 0;
  for (const Payload& p : report.payloads) {
    // Only payloads that got a region count towards the limit; those without a place in the file
    // use up none of it.
    if (payload_regions >= kPayloadRegionLimit) break;
    if (!p.offset || !p.size) continue;
    if (auto r = located(*p.offset, *p.size, file_size)) {
      found.push_back(region(r->start, r->length, "payload", "embedded", p.name, p.kind));
      ++payload_regions;
    }
  }
  for (const Evidence& e : report.kind.evidence) {
    // Evidence that names only a source has no place on the map.
    if (!e.offset || !e.length) continue;
    if (auto r = located(*e.offset, *e.length, file_size)) {
      found.push_back(region(r->start, r->length, "installer.marker", "installer", e.source));
    }
  }
  insert_sorted_regions(report.regions, std::move(found));
}

}  // namespace tarnsight
