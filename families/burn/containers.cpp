// Where each container's cabinet lies in the bundle, and what it lists.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "families/burn/cab.h"
#include "families/burn/section.h"
#include "formats/cab/cabx.h"

namespace tarnsight::burn {

namespace {

// Where a container is looked for after one that was not found; its
// 8-aligned value is the only other place tried.
constexpr uint64_t kLostEnd = 0x7FFFFFFFFFFFFFFF;

// The label is a view and owns nothing; the labels given here are string literals, which outlive
// the candidate lists.
struct Candidate {
  uint64_t offset = 0;
  std::string_view label;
};

// Adds 7 and clears the low three bits: 13 becomes 20, then 16, while 16 stays 16. The top seven
// values come back unaligned, since adding 7 to them would wrap to a small offset.
uint64_t align8(uint64_t v) { return v > UINT64_MAX - 7 ? v : (v + 7) & ~uint64_t{7}; }

// Clamping at the maximum lets the range test in check_container_cabinet refuse an overflowing
// end, where a wrapped sum would point back into the file.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Lists the places for container 1 in the order they are tried. The caller stops at the first that
// fits and quotes the front entry when the container lies beyond the file. At least one container
// size must exist, because the UX size is read unconditionally.
std::vector<Candidate> first_attached_candidates(const BurnSection& s, const PeImage& image) {
  std::vector<Candidate> out;
  if (s.signature_offset != 0 && s.signature_size != 0) {
    out.push_back(
        {uint64_t{s.signature_offset} + s.signature_size, "after the engine's original signature"});
  }
  const uint64_t ux_end = uint64_t{s.stub_size} + s.container_sizes[0];
  const uint64_t aligned = align8(ux_end);
  out.push_back({ux_end, "right after the UX container"});
  if (aligned != ux_end) out.push_back({aligned, "after the UX container (8-byte aligned)"});
  // The certificate counts as following the UX container only if it starts within the padding or
  // the next 8 bytes. With a UX end of 1205, aligned to 1208, offsets 1205 to 1216 qualify.
  if (image.certificate && image.certificate->offset >= ux_end &&
      image.certificate->offset <= aligned + 8) {
    out.push_back({saturating_add(image.certificate->offset, image.certificate->size),
                   "after the engine's signature"});
  }
  return out;
}

// After a lost container this receives kLostEnd, whose aligned form is 0x8000000000000000. Both
// lie past the end of any ordinary file, so the containers that follow are reported as outside it.
std::vector<Candidate> later_candidates(uint64_t previous_end) {
  std::vector<Candidate> out{{previous_end, "right after the previous container"}};
  const uint64_t aligned = align8(previous_end);
  if (aligned != previous_end) {
    out.push_back({aligned, "after the previous container (8-byte aligned)"});
  }
  return out;
}

}  // namespace

Expected<void, std::string> check_container_cabinet(const ByteSource& source, uint64_t offset,
                                                    uint64_t size) {
  const uint64_t len = source.len();
  // The first comparison must come before the sum, which could otherwise wrap and pass as a small
  // end offset.
  if (offset > UINT64_MAX - size || offset + size > len) {
    return unexpected(
        fmt::format("0x{:X} bytes would run past the end of the file (0x{:X})", size, len));
  }
  auto head = source.read_vec_upto(offset, 12);
  if (!head) return unexpected(head.error().text());
  // The read may return fewer than 12 bytes, so the length is tested before the signature and the
  // size field are touched.
  if (head->size() < 12 || std::memcmp(head->data(), "MSCF", 4) != 0) {
    return unexpected(std::string("no 'MSCF' signature"));
  }
  const uint32_t declared = le_u32_at(*head, 8);
  // Requiring the exact size from the section rejects an unrelated cabinet that happens to start
  // at a candidate offset.
  if (declared != size) {
    return unexpected(fmt::format("cabinet says {} bytes, section says {}", declared, size));
  }
  return {};
}

// Returns one location per section size, in the same order, so a position in the result is the
// container number. A container that was not found keeps its entry, with no offset and a note that
// says why.
std::vector<ContainerLocation> find_container_cabinet(const BurnSection& section,
                                                      const ByteSource& source,
                                                      const PeImage& image) {
  const std::vector<uint32_t>& sizes = section.container_sizes;
  std::vector<ContainerLocation> out;
  if (sizes.empty()) return out;

  ContainerLocation ux{0, std::nullopt, sizes[0], {}};
  const uint64_t stub = section.stub_size;
  if (auto ok = check_container_cabinet(source, stub, sizes[0])) {
    ux.offset = stub;
    ux.note =
        fmt::format("cabinet header at the end of the {}-byte engine stub (0x{:X})", stub, stub);
  } else {
    ux.note = fmt::format("no cabinet at 0x{:X}: {}", stub, ok.error());
  }
  out.push_back(std::move(ux));

  // The zero is not used as a position: container 1 has its own candidates, and each pass sets
  // this value before a later container reads it.
  uint64_t previous_end = 0;
  for (size_t k = 1; k < sizes.size(); ++k) {
    const std::vector<Candidate> candidates =
        k == 1 ? first_attached_candidates(section, image) : later_candidates(previous_end);
    ContainerLocation location{k, std::nullopt, sizes[k], {}};
    std::vector<std::string> tried;
    for (const Candidate& c : candidates) {
      auto ok = check_container_cabinet(source, c.offset, sizes[k]);
      if (ok) {
        location.offset = c.offset;
        location.note = fmt::format("cabinet header at 0x{:X}, {}", c.offset, c.label);
        previous_end = c.offset + sizes[k];
        break;
      }
      tried.push_back(fmt::format("0x{:X} ({}): {}", c.offset, c.label, ok.error()));
    }
    if (!location.offset) {
      // Both candidate builders add at least one entry, so front() is valid here.
      const uint64_t first = candidates.front().offset;
      if (first < source.len()) {
        location.note =
            fmt::format("(no matching cabinet header found; tried {})", fmt::join(tried, "; "));
      } else {
        location.note = fmt::format(
            "not in this file: it ends at 0x{:X}, before the container would start "
            "(0x{:X})",
            source.len(), first);
      }
      previous_end = kLostEnd;
    }
    out.push_back(std::move(location));
  }
  return out;
}

ContainerListing list_container_cabinet(const ByteSource& source,
                                        const ContainerLocation& location) {
  if (!location.offset) return {ContainerListing::NotFound{}};
  auto directory = read_cab_directory_at(source, *location.offset, location.size);
  if (!directory) return {ContainerListing::Unreadable{std::move(directory).error()}};
  // Folder by folder, and in record order within a folder; files continued
  // from or into another cabinet belong to no folder here.
  std::vector<size_t> order;
  for (size_t i = 0; i < directory->files.size(); ++i) {
    if (directory->files[i].in_folder) order.push_back(i);
  }
  // Files whose folders run 1, 0, 1, 0 come out as records 1, 3, 0, 2; an unstable sort could swap
  // records of the same folder.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return directory->files[a].folder < directory->files[b].folder;
  });
  ContainerListing::Listed listed;
  for (size_t i : order) {
    const CabFile& f = directory->files[i];
    listed.entries.push_back(
        {f.name, cab_compression_name(directory->folders[f.folder].compression), f.size, f.folder});
  }
  return {std::move(listed)};
}

}  // namespace tarnsight::burn
