/*
 * Picks the resources that look like installers or archives by reading a short head of each and
 * naming its kind. Size and position are tested first, so small or misplaced resources cost no
 * read.
 */
#include "families/shared/resource_payloads.h"

#include "formats/cfb/cfb_kind.h"
#include "formats/pe/resource_path.h"
#include "model/report_kit.h"

namespace tarnsight {

namespace {

constexpr uint32_t kSmallestPayload = 1024;
constexpr uint32_t kLargestProgramResource = 65535;
constexpr uint64_t kHeadBytes = 64;

}  // namespace

std::vector<ResourcePayload> list_resource_payloads(const StubProbe& probe) {
  std::vector<ResourcePayload> out;
  for (const PeResource& resource : probe.resources) {
    if (!resource.file_offset || resource.size < kSmallestPayload) continue;
    const uint64_t offset = *resource.file_offset;
    if (offset >= probe.source.len()) continue;
    auto head = probe.source.read_vec_upto(offset, std::min<uint64_t>(resource.size, kHeadBytes));
    const Bytes bytes = head ? std::move(*head) : Bytes{};
    std::string_view kind = payload_kind(bytes);
    // MSI packages, patches and transforms share the compound file format, so the head can't tell
    // them apart and the file's structure is looked at.
    if (kind == "msi") kind = cfb_payload_kind(probe.source, offset, resource.size);
    // A program of exactly 65,535 bytes is left out; the other kinds need only the general
    // minimum.
    const bool kept = kind == "7z" || kind == "msi" || kind == "msp" || kind == "mst" ||
                      kind == "cab" || kind == "zip" ||
                      (kind == "exe" && resource.size > kLargestProgramResource);
    if (!kept) continue;
    out.push_back({resource_path(resource), std::string(kind), offset, resource.size});
  }
  return out;
}

}  // namespace tarnsight
