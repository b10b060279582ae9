#include "families/squirrel/bundle_zip.h"

#include <array>
#include <set>
#include <utility>

#include "base/case_fold.h"
#include "formats/pe/resource_path.h"

namespace tarnsight {

namespace {

constexpr size_t kSquirrelZipCandidates = 16;

}  // namespace

std::optional<SquirrelZip> find_squirrel_zip_resource(const ByteSource& source,
                                                      const std::vector<PeResource>& resources) {
  // Resources may share their data: each window is listed once, and at most
  // a few windows are listed at all, since each listing may walk a full-size
  // central directory (a real installer carries one such resource).
  std::set<std::pair<uint64_t, uint64_t>> listed;
  for (const PeResource& res : resources) {
    if (listed.size() >= kSquirrelZipCandidates) break;
    std::string type = resource_type_name(res.type);
    for (char& c : type) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (type != "DATA" || !res.file_offset) continue;
    const uint64_t offset = *res.file_offset;
    std::array<uint8_t, 4> head{};
    const size_t want = std::min<size_t>(4, res.size);
    auto got = source.read_at(offset, std::span<uint8_t>(head.data(), want));
    if (!got || *got != 4 || head != std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}) continue;
    const uint64_t len = source.len();
    const uint64_t window_len = offset >= len ? 0 : std::min<uint64_t>(res.size, len - offset);
    if (!listed.emplace(offset, window_len).second) continue;
    SourceWindow window(source, offset, window_len);
    auto listing = list_zip_entries(window);
    if (!listing) continue;
    bool releases = false;
    bool nupkg = false;
    for (const ZipEntryInfo& e : *listing) {
      if (ascii_iequals(e.name, "RELEASES")) releases = true;
      if (e.name.size() >= 6 &&
          ascii_iequals(std::string_view(e.name).substr(e.name.size() - 6), ".nupkg")) {
        nupkg = true;
      }
    }
    if (releases && nupkg) {
      return SquirrelZip{resource_path(res), std::move(*listing), offset, res.size};
    }
  }
  return std::nullopt;
}

}  // namespace tarnsight
