// Summary information: the "\x05SummaryInformation" property set.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "base/byte_cursor.h"
#include "base/utf16.h"
#include "formats/msidb/msi.h"
#include "formats/msidb/msi_internal.h"
#include "formats/msidb/msi_names.h"

namespace tarnsight {

namespace msi_detail {

namespace {

constexpr uint8_t kFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr uint64_t kMaxSummaryStream = uint64_t{1} << 28;
constexpr uint32_t kMaxProperties = 4096;

}  // namespace

// One parsed property. The type tells which of the other fields was filled; the rest keep their
// defaults.
struct SummaryProp {
  uint32_t type = kVtEmpty;
  int32_t i = 0;
  uint64_t filetime = 0;
  std::string text;
};

struct Summary {
  std::map<uint32_t, SummaryProp> props;
};

namespace {

// Parses the property set; anything out of bounds is skipped, never read.
Summary parse_summary(const Bytes& b) {
  Summary out;
  // Byte order, format, OS version and class id, then the section count.
  ByteCursor head(b);
  const uint16_t byte_order = head.u16();
  // Format, OS version and class id take 2 + 4 + 16 = 22 bytes, so the section count is read at
  // offset 24.
  head.skip(22);
  const uint32_t sections = head.u32();
  if (!head.ok() || byte_order != 0xFFFE) return out;
  std::optional<uint64_t> section;
  for (uint32_t s = 0; s < sections && s < 64; ++s) {
    const auto fmtid = head.bytes(16);
    const uint32_t offset = head.u32();
    if (!head.ok()) break;
    if (std::memcmp(fmtid.data(), kFmtid, 16) == 0) {
      section = offset;
      break;
    }
  }
  if (!section || *section > b.size()) return out;
  // The section's size and property count, then (id, offset) pairs; offsets
  // count from the section's start and every read stays inside its size.
  ByteCursor sizes(b, static_cast<size_t>(*section));
  const uint64_t declared = sizes.u32();
  const uint32_t count = sizes.u32();
  if (!sizes.ok()) return out;
  // The section ends at its declared size or at the end of the stream, whichever comes first. A
  // declared size of 500 with 300 bytes left gives a body of 300.
  const auto body = std::span<const uint8_t>(b).subspan(
      static_cast<size_t>(*section),
      static_cast<size_t>(std::min<uint64_t>(declared, b.size() - *section)));
  // The size and the count take the first 8 bytes, and the pairs are read from just behind them.
  if (body.size() < 8) return out;
  struct Raw {
    uint32_t pid;
    uint32_t at;
  };
  std::vector<Raw> raws;
  ByteCursor pairs(body, 8);
  for (uint32_t k = 0; k < count && k < kMaxProperties; ++k) {
    const uint32_t pid = pairs.u32();
    const uint32_t at = pairs.u32();
    if (!pairs.ok()) break;
    raws.push_back({pid, at});
  }
  // The code page needs a pass of its own, because a text property may be listed before property
  // 1. If none is found it stays 0, which msi_decode_codepage treats as Windows-1252.
  uint32_t codepage = 0;
  for (const Raw& r : raws) {
    ByteCursor c(body, r.at);
    const uint32_t type = c.u32() & 0xFFFF;
    const uint16_t value = c.u16();
    // The value is kept unsigned here, so 65001 still matches the UTF-8 case. The property stored
    // below reads the same bytes as signed and holds -535.
    if (r.pid == 1 && c.ok() && type == kVtI2) codepage = value;
  }
  for (const Raw& r : raws) {
    // The first entry that parses wins for a repeated id. An entry that was skipped is not in the
    // map, so a later one with the same id can still fill it.
    if (out.props.count(r.pid)) continue;
    ByteCursor c(body, r.at);
    const uint32_t type = c.u32() & 0xFFFF;
    if (!c.ok()) continue;
    SummaryProp p;
    p.type = type;
    if (type == kVtI2) {
      p.i = static_cast<int16_t>(c.u16());
    } else if (type == kVtI4) {
      p.i = static_cast<int32_t>(c.u32());
    } else if (type == kVtFiletime) {
      p.filetime = c.u64();
    } else if (type == kVtLpstr) {
      // The declared length must fit the section and the cell limit;
      // otherwise the property is skipped before anything is allocated.
      const uint32_t len = c.u32();
      if (!c.ok() || len > c.remaining() || len > kMaxCellUnits) continue;
      std::span<const uint8_t> text = c.bytes(len);
      while (!text.empty() && text.back() == 0) text = text.first(text.size() - 1);
      // The trailing zero bytes are cut off by now, so neither the terminator nor any padding ends
      // up in the text.
      p.text = msi_decode_codepage(
          std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), codepage);
    } else {
      continue;
    }
    // A value that ran past the section is caught here, after the read and before it is stored.
    if (!c.ok()) continue;
    out.props.emplace(r.pid, std::move(p));
  }
  return out;
}

// The summary of a storage; a missing stream gives an empty summary.
Expected<Summary, uint32_t> summary_of(const CompoundFile& file) {
  auto kids = file.children(0);
  if (!kids) return unexpected(kMsiPackageInvalid);
  const std::u16string name = u"\x05SummaryInformation";
  for (uint32_t k : *kids) {
    const CfbEntry& e = file.entries()[k];
    if (e.type != CfbType::Stream || e.name != name) continue;
    auto s = file.open_stream(k);
    if (!s) return unexpected(kMsiPackageInvalid);
    auto bytes = s->read_all(kMaxSummaryStream);
    // A stream that can't be opened counts as an invalid package, but one that can't be read
    // within the limit is reported as a failed function.
    if (!bytes) return unexpected(kMsiFunctionFailed);
    return parse_summary(*bytes);
  }
  return Summary{};
}

}  // namespace

}  // namespace msi_detail

using namespace msi_detail;

// Takes the summary from an open database or, if there is none, from the file at the path. The
// database wins when both are given. The output handle is closed first, so after a failure it
// doesn't still show an earlier summary.
uint32_t msi_get_summary_information(const MsiHandle* database, const std::string* path,
                                     MsiHandle* summary) {
  if (!summary) return kMsiInvalidParameter;
  summary->close();
  Expected<Summary, uint32_t> s = Summary{};
  if (database && *database) {
    auto* db = database->get<Database>(MsiHandleKind::Database);
    if (!db) return kMsiInvalidHandle;
    // Applied transforms are appended to storages, so they don't move the storage at index 0.
    s = summary_of(db->storages[0].file);
  } else if (path) {
    auto cf = open_cfb_path(*path);
    if (!cf) return cf.error();
    s = summary_of(*cf);
  } else {
    return kMsiInvalidParameter;
  }
  if (!s) return s.error();
  *summary = MsiHandle(MsiHandleKind::Summary, std::make_shared<Summary>(std::move(*s)));
  return kMsiSuccess;
}

// A property that isn't there is a success with type kVtEmpty, and the other outputs are left
// untouched. For text, size goes in as the room including the terminator and comes out as the
// length without it.
uint32_t msi_summary_info_get_property(const MsiHandle& summary, uint32_t pid, uint32_t* type,
                                       int32_t* int_value, uint64_t* filetime, char16_t* buffer,
                                       uint32_t* size) {
  auto* s = summary.get<Summary>(MsiHandleKind::Summary);
  if (!s) return kMsiInvalidHandle;
  auto it = s->props.find(pid);
  if (type) *type = it == s->props.end() ? kVtEmpty : it->second.type;
  if (it == s->props.end()) return kMsiSuccess;
  const SummaryProp& p = it->second;
  if (int_value) *int_value = p.i;
  if (filetime) *filetime = p.filetime;
  if (p.type != kVtLpstr) return kMsiSuccess;
  if (!size) return kMsiInvalidParameter;
  const std::u16string u = utf8_to_utf16(p.text);
  const uint32_t room = *size;
  *size = static_cast<uint32_t>(u.size());
  // Equal is already too small, because the terminator needs a unit too. "abc" with room 3 copies
  // "ab" and a zero, sets size to 3 and asks for more; room 4 is enough.
  if (u.size() >= room) {
    if (buffer && room > 0) {
      std::memcpy(buffer, u.data(), (room - 1) * sizeof(char16_t));
      buffer[room - 1] = 0;
    }
    return kMsiMoreData;
  }
  if (buffer) {
    std::memcpy(buffer, u.data(), u.size() * sizeof(char16_t));
    buffer[u.size()] = 0;
  }
  return kMsiSuccess;
}

}  // namespace tarnsight
