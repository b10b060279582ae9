// Summary information: the "\x05SummaryInformation" property set.

#include <cstring>
#include <map>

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
  if (b.size() < 28 || le16(b.data()) != 0xFFFE) return out;
  const uint32_t sections = le32(b.data() + 24);
  uint64_t section = 0;
  bool found = false;
  for (uint32_t s = 0; s < sections && s < 64; ++s) {
    const uint64_t at = 28 + uint64_t{20} * s;
    if (at + 20 > b.size()) break;
    if (std::memcmp(b.data() + at, kFmtid, 16) == 0) {
      section = le32(b.data() + at + 16);
      found = true;
      break;
    }
  }
  if (!found || section + 8 > b.size()) return out;
  const uint64_t declared = le32(b.data() + section);
  const uint64_t end = std::min<uint64_t>(b.size(), section + declared);
  if (end < section + 8) return out;
  const uint32_t count = le32(b.data() + section + 4);
  struct Raw {
    uint32_t pid;
    uint64_t at;
  };
  std::vector<Raw> raws;
  for (uint32_t k = 0; k < count && k < kMaxProperties; ++k) {
    const uint64_t at = section + 8 + uint64_t{8} * k;
    if (at + 8 > end) break;
    raws.push_back({le32(b.data() + at), section + le32(b.data() + at + 4)});
  }
  uint32_t codepage = 0;
  for (const Raw& r : raws) {
    if (r.pid == 1 && r.at + 6 <= end && (le32(b.data() + r.at) & 0xFFFF) == kVtI2) {
      codepage = le16(b.data() + r.at + 4);
    }
  }
  for (const Raw& r : raws) {
    if (r.at + 4 > end || out.props.count(r.pid)) continue;
    const uint32_t type = le32(b.data() + r.at) & 0xFFFF;
    const uint8_t* v = b.data() + r.at + 4;
    const uint64_t room = end - (r.at + 4);
    SummaryProp p;
    p.type = type;
    if (type == kVtI2 && room >= 2) {
      p.i = static_cast<int16_t>(le16(v));
    } else if (type == kVtI4 && room >= 4) {
      p.i = static_cast<int32_t>(le32(v));
    } else if (type == kVtFiletime && room >= 8) {
      p.filetime = le32(v) | (static_cast<uint64_t>(le32(v + 4)) << 32);
    } else if (type == kVtLpstr && room >= 4) {
      // The declared length must fit the section and the cell limit;
      // otherwise the property is skipped before anything is allocated.
      const uint64_t len = le32(v);
      if (len > room - 4 || len > kMaxCellUnits) continue;
      uint64_t n = len;
      while (n > 0 && v[4 + n - 1] == 0) --n;
      p.text =
          msi_decode_codepage(std::string_view(reinterpret_cast<const char*>(v + 4), n), codepage);
    } else {
      continue;
    }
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
    if (!bytes) return unexpected(kMsiFunctionFailed);
    return parse_summary(*bytes);
  }
  return Summary{};
}

}  // namespace

}  // namespace msi_detail

using namespace msi_detail;

uint32_t msi_get_summary_information(const MsiHandle* database, const std::string* path,
                                     MsiHandle* summary) {
  if (!summary) return kMsiInvalidParameter;
  summary->close();
  Expected<Summary, uint32_t> s = Summary{};
  if (database && *database) {
    auto* db = database->get<Database>(MsiHandleKind::Database);
    if (!db) return kMsiInvalidHandle;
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
