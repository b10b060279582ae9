/*
 * Checks a packaged app's signature against the bytes of its ZIP. check_appx_package lists the
 * directory, finds the signature entry and hands its contents to verify_signature_blob together
 * with a callback. That callback, check_appx_digest, splits the signed value into tagged hashes,
 * recomputes them from the package, and then lets block_map_holds compare the entries with the
 * block map. One InflateBudget is shared by these steps, and overrunning it replaces the result at
 * the end. Package must be complete before the callback runs, since its signature pointer refers
 * into its own record list.
 */
#include "formats/authenticode/authenticode_appx.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/authenticode/authenticode_verify.h"
#include "formats/xml/xml_pull.h"
#include "formats/zip/zip_reader.h"

namespace tarnsight {
namespace {

constexpr const char* kSpcSipInfo = "1.3.6.1.4.1.311.2.1.30";
// The signature and the block map are each held in memory whole, so these two limits, 64 MiB and
// 256 MiB, bound that memory. Each is tested against the declared size and again while reading.
constexpr uint64_t kMaxSignatureBytes = 64ull << 20;
constexpr uint64_t kMaxBlockMapBytes = 256ull << 20;
constexpr uint64_t kMaxEntries = 1u << 18;
// The unit that block-map hashes cover, so it must stay 64 KiB for blocks_match to work. Other
// loops use it merely as a buffer size.
constexpr size_t kBlockSize = 64 * 1024;
// Hashed content is read in pieces that stay in the processor cache between
// the read and the digest; a fresh megabyte per check cost more in page faults
// and zero-filling than the reads themselves.
constexpr size_t kHashChunk = 64 << 10;
// Inflated bytes one check may hash: the larger of 1 GiB and 64 times the
// package, so a small package of deflated zeros cannot cost minutes.
constexpr uint64_t kMinInflateBudget = 1ull << 30;
// The two limits meet at a package of 16 MiB, since 16 MiB times 64 is 1 GiB. Smaller packages get
// the flat 1 GiB.
constexpr uint64_t kInflateBudgetPerByte = 64;

constexpr std::string_view kSignatureEntry = "AppxSignature.p7x";
constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::string_view kBlockMap = "AppxBlockMap.xml";
constexpr std::string_view kCodeIntegrity = "AppxMetadata/CodeIntegrity.cat";

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Folds A to Z alone and compares other bytes exactly, so the answer does not depend on the
// locale.
bool same_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TrustOutcome with_code(uint32_t code) {
  TrustOutcome out;
  out.code = code;
  return out;
}

// `size` says how many of the leading bytes count; it is tested before memcmp, so a shorter span
// is not read past its end.
struct Digest {
  std::array<uint8_t, EVP_MAX_MD_SIZE> bytes{};
  unsigned int size = 0;
  bool operator==(std::span<const uint8_t> other) const {
    return size == other.size() && std::memcmp(bytes.data(), other.data(), size) == 0;
  }
};

// A failure sticks: once a step fails, later adds do nothing and finish gives no digest. Callers
// may therefore ignore the result of add_source and test finish alone. An object yields one
// digest, as the context is not set up again after finish.
class Hasher {
 public:
  explicit Hasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
  }
  void add(std::span<const uint8_t> data) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
  }
  // Hashes the half-open range from `from` up to but not including `to`; an empty range adds
  // nothing and succeeds. `from` must not exceed `to`.
  bool add_source(const ByteSource& src, uint64_t from, uint64_t to) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(to - from, kHashChunk)));
    while (ok_ && from < to) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
      if (!src.read_exact_at(from, std::span(buffer.data(), n))) return ok_ = false;
      add(std::span(buffer.data(), n));
      from += n;
    }
    return ok_;
  }
  std::optional<Digest> finish() {
    Digest d;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), d.bytes.data(), &d.size) != 1) return std::nullopt;
    return d;
  }

 private:
  MdCtxPtr ctx_;
  bool ok_ = false;
};

// What is left of one check's inflated bytes; once spent, the check stops.
struct InflateBudget {
  uint64_t left = 0;
  bool spent = false;
  uint64_t inflated = 0;  // every byte offered, the one read that was refused too

  bool take(uint64_t bytes) {
    inflated += bytes;
    // Using up the budget exactly is allowed. The first read beyond it sets `spent` and zeroes
    // `left`, so later reads that return data are refused too.
    if (bytes > left) {
      spent = true;
      left = 0;
      return false;
    }
    left -= bytes;
    return true;
  }
};

// The digest of an entry's uncompressed data, streamed through inflate. Data
// running past the size the directory declares fails at once: a small entry
// must not make the check inflate and hash gigabytes.
std::optional<Digest> entry_digest(const ZipArchive& zip, const ZipRecord& rec, const EVP_MD* md,
                                   InflateBudget& budget) {
  auto reader = open_zip_entry(zip, rec);
  if (!reader) return std::nullopt;
  Hasher h(md);
  std::vector<uint8_t> buffer(kBlockSize);
  uint64_t total = 0;
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    total += *n;
    // Both cases give the caller no digest, which it reports as a mismatch; `budget.spent` is what
    // later tells an overrun from a real one.
    if (total > rec.uncompressed_size || !budget.take(*n)) return std::nullopt;
    h.add(std::span(buffer.data(), *n));
  }
  return h.finish();
}

struct Package {
  std::vector<ZipRecord> records;  // directory order
  // Points into `records`, and entries are told apart by address. Adding to the vector after this
  // is set, or copying the struct, would leave it pointing at the wrong storage.
  const ZipRecord* signature = nullptr;
};

const ZipRecord* find_ci(const Package& pkg, std::string_view name) {
  for (const ZipRecord& r : pkg.records) {
    if (same_ascii_ci(r.name, name)) return &r;
  }
  return nullptr;
}

// Writes the low `width` bytes, least significant first: 0x1234 with width 2 becomes 34 12. There
// is no bounds check, so callers make sure the buffer reaches at + width.
void put_le(Bytes& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t get_le(const Bytes& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// The central directory the package would have without its signature entry,
// with the end records rewritten to match.
bool hash_directory_without_signature(Hasher& h, const ZipArchive& zip, const Package& pkg) {
  const ByteSource& src = *zip.source;
  uint64_t count = 0;
  uint64_t size = 0;
  for (const ZipRecord& r : pkg.records) {
    // The signature entry cannot be covered by a digest it contains, so its record is left out of
    // the bytes, the count and the size.
    if (&r == pkg.signature) continue;
    if (!h.add_source(src, r.record_offset, r.record_offset + r.record_length)) return false;
    ++count;
    size += r.record_length;
  }
  // Without the signature entry the directory would begin where that entry's local header now
  // stands, so this becomes the directory offset in the end records.
  const uint64_t offset = pkg.signature->local_header_offset;
  const ZipEndRecords& end = zip.end;
  if (end.zip64_eocd_offset && end.zip64_locator_offset) {
    auto z = src.read_vec_at(*end.zip64_eocd_offset, end.zip64_eocd_length, 1 << 20);
    // 56 bytes is the fixed part of the ZIP64 end record, and the last field written below, at 48
    // with 8 bytes, ends exactly there.
    if (!z || z->size() < 56) return false;
    put_le(*z, 16, 0, 4);
    put_le(*z, 20, 0, 4);
    put_le(*z, 24, count, 8);
    put_le(*z, 32, count, 8);
    put_le(*z, 40, size, 8);
    put_le(*z, 48, offset, 8);
    h.add(*z);
    auto loc = src.read_vec_at(*end.zip64_locator_offset, 20, 20);
    if (!loc) return false;
    put_le(*loc, 4, 0, 4);
    // The locator holds the position of the ZIP64 end record, which would directly follow the
    // shortened directory. With the signature at 1000 and 200 bytes of remaining records, that is
    // 1200.
    put_le(*loc, 8, offset + size, 8);
    h.add(*loc);
  }
  auto eocd = src.read_vec_at(end.eocd_offset, 22 + uint64_t{end.comment_length}, 22 + 65535);
  if (!eocd) return false;
  // Fields holding the ZIP64 marker keep it; the others take the new values.
  auto set = [&](size_t at, uint64_t value, size_t width) {
    uint64_t marker = width == 2 ? 0xFFFF : 0xFFFFFFFF;
    // Capping at the marker avoids cutting off high bytes: 70000 in a 2-byte field would otherwise
    // be stored as 4464, while the cap stores 65535.
    if (get_le(*eocd, at, width) != marker) put_le(*eocd, at, std::min(value, marker), width);
  };
  put_le(*eocd, 4, 0, 2);
  put_le(*eocd, 6, 0, 2);
  set(8, count, 2);
  set(10, count, 2);
  set(12, size, 4);
  set(16, offset, 4);
  h.add(*eocd);
  return true;
}

// "APPX" followed by 4-byte tags, each with one hash of the digest's size.
std::optional<std::map<std::string, std::span<const uint8_t>>> split_appx_digest(
    std::span<const uint8_t> value, size_t hash_size) {
  // The returned spans point into `value`, which must outlive the map. With SHA-256 each part
  // takes 36 bytes, so a value with five parts is 4 + 5 * 36 = 184 bytes long.
  if (value.size() < 4 || std::memcmp(value.data(), "APPX", 4) != 0) return std::nullopt;
  std::map<std::string, std::span<const uint8_t>> out;
  size_t at = 4;
  while (at < value.size()) {
    // A leftover too short for a tag and a full hash refuses the whole value, as does a repeated
    // tag below.
    if (value.size() - at < 4 + hash_size) return std::nullopt;
    std::string tag(reinterpret_cast<const char*>(value.data() + at), 4);
    if (!out.emplace(tag, value.subspan(at + 4, hash_size)).second) return std::nullopt;
    at += 4 + hash_size;
  }
  return out;
}

// The bytes of a base64 text (line breaks and spaces skipped); none when it is
// not well-formed base64.
std::optional<Bytes> base64_decode(std::string_view text) {
  // OpenSSL takes and returns these lengths as int, so a longer text could not be passed on
  // correctly.
  if (text.size() > static_cast<size_t>(INT_MAX) - 3) return std::nullopt;
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  if (!ctx) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  Bytes out(text.size() + 3);
  int n = 0;
  int tail = 0;
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &n,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), out.data() + n, &tail) < 0) {
    return std::nullopt;
  }
  // The buffer was sized for the text, which is longer than what it decodes to; this cuts it to
  // the bytes written. A 44-character SHA-256 hash ends up as 32 bytes.
  out.resize(static_cast<size_t>(n) + static_cast<size_t>(tail));
  return out;
}

// Turns "a%20b" into "a b". A percent sign without two hex digits after it stays as it is, and
// decoded output is not scanned again, so "%2525" gives "%25".
std::string percent_decode(std::string_view name) {
  std::string out;
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// Drops a namespace prefix, so "x:File" and "File" are treated alike.
std::string_view local_name(std::string_view qname) {
  size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

struct BlockMapFile {
  std::string name;  // with "/" separators
  uint64_t size = 0;
  std::vector<std::string> hashes;  // base64, in block order
};

struct BlockMap {
  const EVP_MD* md = nullptr;
  std::vector<BlockMapFile> files;
};

const EVP_MD* block_map_digest(std::string_view uri) {
  if (uri == "http://www.w3.org/2001/04/xmlenc#sha256") return EVP_sha256();
  if (uri == "http://www.w3.org/2001/04/xmldsig-more#sha384") return EVP_sha384();
  if (uri == "http://www.w3.org/2001/04/xmlenc#sha512") return EVP_sha512();
  return nullptr;
}

// Walks the start tags in document order without building a tree; a Block therefore belongs to the
// File that started last before it. Unknown elements are passed over, but a bad attribute on them
// still refuses the map.
std::optional<BlockMap> parse_block_map(std::string_view text) {
  BlockMap map;
  XmlPullReader reader(text);
  for (;;) {
    XmlEvent e = reader.next();
    if (e.kind == XmlEventKind::Error) return std::nullopt;
    if (e.kind == XmlEventKind::Eof) break;
    if (e.kind != XmlEventKind::Start && e.kind != XmlEventKind::Empty) continue;
    std::string_view element = local_name(e.name);
    XmlAttributes attrs;
    XmlAttributeReader ar(e.attributes, true);
    while (auto a = ar.next()) {
      if (!a->accepted) return std::nullopt;
      auto value = xml_unescape(a->value);
      if (!value) return std::nullopt;
      attrs.emplace_back(std::string(a->name), std::move(*value));
    }
    if (element == "BlockMap") {
      auto method = attr(attrs, "HashMethod");
      // A second BlockMap element is refused, so one digest algorithm applies to the whole map.
      if (!method || map.md) return std::nullopt;
      map.md = block_map_digest(*method);
      if (!map.md) return std::nullopt;
    } else if (element == "File") {
      auto name = attr(attrs, "Name");
      auto size = attr(attrs, "Size");
      // Nineteen digits at most stay below the 64-bit limit of about 1.8e19, so stoull below
      // cannot throw for range. The digit test also keeps out signs and spaces, which stoull would
      // accept.
      if (!name || !size || size->empty() || size->size() > 19 ||
          size->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      BlockMapFile f;
      f.name = *name;
      std::replace(f.name.begin(), f.name.end(), '\\', '/');
      f.size = std::stoull(*size);
      map.files.push_back(std::move(f));
    } else if (element == "Block") {
      auto hash = attr(attrs, "Hash");
      if (!hash || map.files.empty()) return std::nullopt;
      map.files.back().hashes.push_back(*hash);
    }
  }
  if (!map.md) return std::nullopt;
  return map;
}

// Every 64 KiB block of the entry hashes to its block-map hash.
bool blocks_match(const ZipArchive& zip, const ZipRecord& rec, const BlockMapFile& f,
                  const EVP_MD* md, InflateBudget& budget) {
  if (rec.uncompressed_size != f.size) return false;
  // Rounds up: 65536 bytes need 1 block, 65537 need 2, and an empty file needs none and so must
  // list no hashes.
  uint64_t blocks = (f.size + kBlockSize - 1) / kBlockSize;
  if (blocks != f.hashes.size()) return false;
  auto reader = open_zip_entry(zip, rec);
  if (!reader) return false;
  std::vector<uint8_t> block(kBlockSize);
  size_t index = 0;
  for (;;) {
    size_t filled = 0;
    bool ended = false;
    // A read may return less than was asked for, so the block is filled up before hashing;
    // otherwise the hashes would not fall on 64 KiB boundaries.
    while (filled < kBlockSize) {
      auto n = reader->read(std::span(block.data() + filled, kBlockSize - filled));
      if (!n || !budget.take(*n)) return false;
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
    }
    // A file whose size is an exact multiple of 64 KiB ends with a pass that reads nothing, and
    // that pass must not use up a hash.
    if (filled > 0) {
      if (index >= f.hashes.size()) return false;
      auto want = base64_decode(f.hashes[index++]);
      Hasher h(md);
      h.add(std::span(block.data(), filled));
      auto got = h.finish();
      if (!want || !got || !(*got == std::span<const uint8_t>(*want))) return false;
    }
    if (ended) break;
  }
  // Entry data that ends early leaves hashes unused and fails here; data that runs on fails at the
  // index test above.
  return index == f.hashes.size();
}

// Checks both directions: each file in the map must match an entry of the package, and an entry
// the map leaves out must be one of the exceptions below. The map's text is limited by its own cap
// here and is not charged to the budget.
bool block_map_holds(const ZipArchive& zip, const Package& pkg, const ZipRecord& map_rec,
                     InflateBudget& budget) {
  auto reader = open_zip_entry(zip, map_rec);
  if (!reader || map_rec.uncompressed_size > kMaxBlockMapBytes) return false;
  std::string text;
  std::vector<uint8_t> buffer(kBlockSize);
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return false;
    if (*n == 0) break;
    if (text.size() + *n > kMaxBlockMapBytes) return false;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  auto map = parse_block_map(text);
  if (!map) return false;
  std::map<std::string, const ZipRecord*> by_name;
  // ZIP names are percent-decoded to compare with the map's plain names. If two entries decode to
  // the same name the first is kept, and the other then counts as unlisted below.
  for (const ZipRecord& r : pkg.records) by_name.emplace(percent_decode(r.name), &r);
  std::set<const ZipRecord*> listed;
  for (const BlockMapFile& f : map->files) {
    auto it = by_name.find(f.name);
    // Listing the same entry twice fails, as does listing one the package lacks.
    if (it == by_name.end() || !listed.insert(it->second).second) return false;
    if (!blocks_match(zip, *it->second, f, map->md, budget)) return false;
  }
  for (const ZipRecord& r : pkg.records) {
    if (listed.count(&r) || (!r.name.empty() && r.name.back() == '/')) continue;
    // The content types, block map and code integrity entries have tagged hashes of their own in
    // the signed value, and the signature cannot list itself.
    if (same_ascii_ci(r.name, kContentTypes) || same_ascii_ci(r.name, kBlockMap) ||
        same_ascii_ci(r.name, kSignatureEntry) || same_ascii_ci(r.name, kCodeIntegrity)) {
      continue;
    }
    return false;
  }
  return true;
}

// Works out each tagged hash anew and stops at the first mismatch. The block map is read last,
// after its own hash has matched the signed one.
uint32_t check_appx_digest(const ZipArchive& zip, const Package& pkg, const EVP_MD* md,
                           std::span<const uint8_t> value, InflateBudget& budget) {
  auto parts = split_appx_digest(value, static_cast<size_t>(EVP_MD_get_size(md)));
  if (!parts) return trust::kBadDigest;
  const ZipRecord* types = find_ci(pkg, kContentTypes);
  const ZipRecord* map = find_ci(pkg, kBlockMap);
  const ZipRecord* integrity = find_ci(pkg, kCodeIntegrity);
  for (const char* tag : {"AXPC", "AXCD", "AXCT", "AXBM"}) {
    if (!parts->count(tag)) return trust::kBadDigest;
  }
  // The converse holds too: an AXCI hash without that entry gets no digest in the loop and is
  // refused, as is a tag the loop does not know.
  if (integrity && !parts->count("AXCI")) return trust::kBadDigest;
  for (const auto& [tag, hash] : *parts) {
    std::optional<Digest> got;
    if (tag == "AXPC") {
      Hasher h(md);
      // Covers the raw package bytes from the start up to the signature's local header. A failed
      // read shows up as a missing digest from finish.
      h.add_source(*zip.source, 0, pkg.signature->local_header_offset);
      got = h.finish();
    } else if (tag == "AXCD") {
      Hasher h(md);
      if (hash_directory_without_signature(h, zip, pkg)) got = h.finish();
    } else if (tag == "AXCT" && types) {
      got = entry_digest(zip, *types, md, budget);
    } else if (tag == "AXBM" && map) {
      got = entry_digest(zip, *map, md, budget);
    } else if (tag == "AXCI" && integrity) {
      got = entry_digest(zip, *integrity, md, budget);
    }
    if (!got || !(*got == hash)) return trust::kBadDigest;
  }
  // `map` cannot be null here: AXBM is a required tag, and the loop has already refused it if the
  // entry is absent.
  return block_map_holds(zip, pkg, *map, budget) ? trust::kOk : trust::kBadDigest;
}

}  // namespace

TrustOutcome check_appx_package(const ByteSource& src) {
  auto zip = open_zip_archive(src);
  if (!zip) return with_code(trust::kSubjectFormUnknown);
  Package pkg;
  ZipDirectoryCursor cursor(*zip);
  for (;;) {
    auto rec = cursor.next();
    // An empty outer result is a directory that cannot be read, an empty inner one its end. The
    // count is tested before the end is, so a directory of 262,144 entries is already refused.
    if (!rec || pkg.records.size() >= kMaxEntries) return with_code(trust::kSubjectFormUnknown);
    if (!*rec) break;
    pkg.records.push_back(std::move(**rec));
  }
  if (!find_ci(pkg, "AppxManifest.xml") && !find_ci(pkg, "AppxMetadata/AppxBundleManifest.xml")) {
    return with_code(trust::kSubjectFormUnknown);
  }
  // Taken after the list is complete, because growing the vector would move the records.
  pkg.signature = find_ci(pkg, kSignatureEntry);
  if (!pkg.signature) return with_code(trust::kNoSignature);
  // The signature entry must close the package: last local record, last
  // directory record.
  if (pkg.signature != &pkg.records.back()) return with_code(trust::kMalformed);
  // The AXPC hash stops at the signature's local header, so an entry starting at or after that
  // point would lie outside it.
  for (const ZipRecord& r : pkg.records) {
    if (&r != pkg.signature && r.local_header_offset >= pkg.signature->local_header_offset) {
      return with_code(trust::kMalformed);
    }
  }
  if (pkg.signature->uncompressed_size > kMaxSignatureBytes) return with_code(trust::kMalformed);
  auto reader = open_zip_entry(*zip, *pkg.signature);
  if (!reader) return with_code(trust::kMalformed);
  Bytes blob;
  std::vector<uint8_t> buffer(kBlockSize);
  for (;;) {
    auto n = reader->read(buffer);
    if (!n || blob.size() + *n > kMaxSignatureBytes) return with_code(trust::kMalformed);
    if (*n == 0) break;
    blob.insert(blob.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
  }
  // The four-byte prefix is not part of the DER structure and is skipped when the blob is passed
  // on below.
  if (blob.size() < 4 || std::memcmp(blob.data(), "PKCX", 4) != 0) {
    return with_code(trust::kMalformed);
  }
  SignatureExpectations expect;
  expect.data_type = kSpcSipInfo;
  const ZipArchive& archive = *zip;
  InflateBudget budget;
  // The product is capped at UINT64_MAX where it would overflow, since a wrapped value could come
  // out far too small.
  budget.left = std::max(kMinInflateBudget, src.len() > UINT64_MAX / kInflateBudgetPerByte
                                                ? UINT64_MAX
                                                : src.len() * kInflateBudgetPerByte);
  // The callback gets the content digest algorithm and the digest found in the signature. It runs
  // during this call, so the locals it captures by reference are still alive.
  TrustOutcome outcome = verify_signature_blob(
      std::span<const uint8_t>(blob).subspan(4),
      [&](const EVP_MD* md, std::span<const uint8_t> value) {
        if (budget.spent) return trust::kCertSignature;
        return check_appx_digest(archive, pkg, md, value, budget);
      },
      expect);
  outcome.inflated_bytes = budget.inflated;
  // An overrun reaches this point as an ordinary digest mismatch. Replacing the code and setting
  // `too_large` keeps an unfinished check from being reported as altered content.
  if (budget.spent) {
    outcome.code = trust::kCertSignature;
    outcome.too_large = true;
  }
  return outcome;
}

}  // namespace tarnsight
