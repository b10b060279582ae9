// Interim ZIP access: archives are not read yet, so every ZIP is a plain ZIP.
#include "packages/zip.h"

namespace tarnsight {

namespace {
// Shared by the three readers below. They fail instead of giving empty results, so a caller can
// tell an unread archive from an empty one.
const char kNotRead[] = "ZIP archives are not read yet";

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, 'M' (77) to 'm' (109); other bytes, including those of non-ASCII
    // letters, must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

Expected<std::vector<ZipEntryInfo>, std::string> list_zip_entries(const ByteSource&) {
  return unexpected(std::string(kNotRead));
}

// The result points into `listing`, so it is valid only while that vector stays alive and
// unchanged; no match gives null.
const ZipEntryInfo* find_zip_entry(const std::vector<ZipEntryInfo>& listing,
                                   std::string_view name) {
  for (const ZipEntryInfo& e : listing) {
    if (ascii_iequal(e.name, name)) return &e;
  }
  return nullptr;
}

Expected<Bytes, std::string> read_zip_entry(const ByteSource&, std::string_view, uint64_t) {
  return unexpected(std::string(kNotRead));
}

Expected<std::string, std::string> read_zip_text(const ByteSource&, std::string_view) {
  return unexpected(std::string(kNotRead));
}

}  // namespace tarnsight
