/*
 * Lists the entries of a zip archive, looks names up in that listing, and reads single entries
 * under a size limit. list_zip_entries turns directory records into rows; find_zip_entry,
 * find_zip_part and ZipPartIndex search such rows and return pointers into them, ignoring ASCII
 * case. Reading does not use the listing: each call opens the archive from the source again.
 * read_zip_text builds on read_zip_entry, which collects in memory what read_zip_entry_to streams
 * into a sink.
 */
#include "formats/zip/zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/number_text.h"
#include "base/utf8.h"
#include "codecs/byte_stream.h"
#include "formats/zip/zip_reader.h"

namespace tarnsight {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the string: "%41" becomes 4 * 16 + 1 = 65, "A", while "%4" at
    // the end or "%zz" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

Expected<std::vector<ZipEntryInfo>, std::string> list_zip_entries(const ByteSource& source) {
  auto archive = open_zip_archive(source);
  if (!archive) return unexpected("zip: " + archive.error());
  ZipDirectoryCursor cursor(*archive);
  std::vector<ZipEntryInfo> rows;
  // Reaching kZipListLimit ends the listing with the rows so far and no error.
  for (uint64_t i = 0; i < kZipListLimit; ++i) {
    auto rec = cursor.next();
    if (!rec) return unexpected("zip: " + rec.error());
    if (!*rec) break;
    const ZipRecord& r = **rec;
    // An entry whose data cannot be located fails the whole listing, not just its row.
    auto data = zip_data_offset(*archive, r);
    if (!data) return unexpected(fmt::format("zip entry {}: {}", i, data.error()));
    ZipEntryInfo row;
    row.name = r.name;
    row.method = zip_method_name(r.method);
    row.index = i;
    row.size = r.uncompressed_size;
    row.compressed = r.compressed_size;
    row.data_offset = *data;
    row.is_dir = !row.name.empty() && (row.name.back() == '/' || row.name.back() == '\\');
    row.stored = r.method == 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

const ZipEntryInfo* find_zip_entry(const std::vector<ZipEntryInfo>& listing,
                                   std::string_view name) {
  for (const ZipEntryInfo& e : listing) {
    if (ascii_iequal(e.name, name)) return &e;
  }
  return nullptr;
}

const ZipEntryInfo* find_zip_part(const std::vector<ZipEntryInfo>& listing, std::string_view name) {
  if (const ZipEntryInfo* exact = find_zip_entry(listing, name)) return exact;
  // A second pass, so that a literal match anywhere in the listing wins over a decoded one. Only
  // the entry's name is decoded: "a b.xml" finds "a%20b.xml".
  for (const ZipEntryInfo& e : listing) {
    if (e.name.find('%') != std::string::npos && ascii_iequal(percent_decode(e.name), name)) {
      return &e;
    }
  }
  return nullptr;
}

namespace {

std::string ascii_folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

// The maps hold pointers to the listing's elements, so the listing must outlive the index and must
// not be resized or reordered meanwhile.
ZipPartIndex::ZipPartIndex(const std::vector<ZipEntryInfo>& listing) {
  for (const ZipEntryInfo& e : listing) {
    exact_.emplace(ascii_folded(e.name), &e);
    if (e.name.find('%') != std::string::npos) {
      decoded_.emplace(ascii_folded(percent_decode(e.name)), &e);
    }
  }
}

const ZipEntryInfo* ZipPartIndex::find(std::string_view name) const {
  const std::string key = ascii_folded(name);
  // Literal names are tried before decoded ones, the same precedence as in find_zip_part.
  if (auto it = exact_.find(key); it != exact_.end()) return it->second;
  if (auto it = decoded_.find(key); it != decoded_.end()) return it->second;
  return nullptr;
}

namespace {

constexpr uint64_t kPiece = 1u << 20;

}  // namespace

Expected<uint64_t, std::string> read_zip_entry_to(const ByteSource& source, std::string_view name,
                                                  uint64_t limit, ByteSink& sink) {
  auto archive = open_zip_archive(source);
  if (!archive) return unexpected("zip: " + archive.error());
  auto found = find_zip_record(*archive, name);
  if (!found) return unexpected("zip: " + found.error());
  if (!*found) return unexpected(fmt::format("zip entry '{}': no such entry", name));
  const ZipRecord& rec = **found;
  auto reader = open_zip_entry(*archive, rec);
  if (!reader) return unexpected(fmt::format("zip entry '{}': {}", name, reader.error()));
  // The declared size is checked before the sink hears of it and before any data is read.
  if (rec.uncompressed_size > limit) {
    return unexpected(
        fmt::format("'{}' is {} bytes (limit {})", name, rec.uncompressed_size, limit));
  }
  if (!sink.expect(rec.uncompressed_size)) return unexpected(std::string(kSinkRefused));
  // Inflating stops one byte past the declared size: a record that lies about
  // it costs no more than the truth.
  const uint64_t cap = std::min(limit, rec.uncompressed_size);
  // The extra byte makes an overrun visible: with a cap of 10 the buffer holds 11, and a read of
  // 11 is refused. It also keeps the buffer non-empty for a cap of 0, so a read of 0 bytes means
  // the end.
  Bytes piece(static_cast<size_t>(std::min<uint64_t>(cap, kPiece - 1) + 1));
  uint64_t total = 0;
  for (;;) {
    auto got = reader->read(piece);
    if (!got) return unexpected(fmt::format("zip entry '{}': {}", name, got.error()));
    if (*got == 0) break;
    // total never exceeds cap, so the subtraction cannot wrap. The piece that overruns is not
    // written, but earlier pieces are already in the sink, so after an error its content is
    // incomplete.
    if (*got > cap - total) {
      if (cap < limit) {
        return unexpected(
            fmt::format("zip entry '{}': entry holds more than the {} bytes its directory record "
                        "declares",
                        name, cap));
      }
      return unexpected(fmt::format("zip entry '{}': {}", name, limit_exceeded_text(cap)));
    }
    if (!sink.write(std::span<const uint8_t>(piece.data(), *got))) {
      return unexpected(std::string(kSinkRefused));
    }
    total += *got;
  }
  return total;
}

Expected<Bytes, std::string> read_zip_entry(const ByteSource& source, std::string_view name,
                                            uint64_t limit) {
  BytesSink sink;
  auto got = read_zip_entry_to(source, name, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

Expected<std::string, std::string> read_zip_text(const ByteSource& source, std::string_view name) {
  auto data = read_zip_entry(source, name, kZipTextLimit);
  if (!data) return unexpected(std::move(data).error());
  // A view into data, which stays alive until utf8_lossy has built the returned string.
  std::string_view view(reinterpret_cast<const char*>(data->data()), data->size());
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return utf8_lossy(view);
}

}  // namespace tarnsight
