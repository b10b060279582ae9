#include "formats/authenticode/authenticode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_cursor.h"
#include "base/source.h"
#include "formats/authenticode/authenticode_appx.h"
#include "formats/authenticode/authenticode_verify.h"
#include "formats/cfb/cfb.h"
#include "formats/pe/pe.h"

namespace tarnsight {
namespace {

// A signature is a few kilobytes; a bag of certificates rarely reaches a
// megabyte. Anything above this is refused as malformed before it is read.
constexpr uint64_t kMaxSignatureBytes = 64ull << 20;
// Hashed content is read in pieces that stay in the processor cache between
// the read and the digest; a fresh megabyte per check cost more in page faults
// and zero-filling than the reads themselves.
constexpr size_t kHashChunk = 64 << 10;

uint32_t open_error_code(const IoError& e) {
  if (e.kind != IoError::Kind::Os) return trust::kFail;
  if (e.os_code == ENOENT) return trust::kFileNotFound;
  if (e.os_code == EACCES) return trust::kAccessDenied;
  return trust::kFail;
}

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds [from, to) of the source to the digest, a chunk at a time.
bool hash_range(EVP_MD_CTX* ctx, const ByteSource& src, uint64_t from, uint64_t to,
                std::vector<uint8_t>& buffer) {
  while (from < to) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
    if (!src.read_exact_at(from, std::span(buffer.data(), n))) return false;
    if (EVP_DigestUpdate(ctx, buffer.data(), n) != 1) return false;
    from += n;
  }
  return true;
}

bool digest_matches(EVP_MD_CTX* ctx, std::span<const uint8_t> signed_value) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  return EVP_DigestFinal_ex(ctx, out.data(), &n) == 1 && n == signed_value.size() &&
         std::memcmp(out.data(), signed_value.data(), n) == 0;
}

// Where the PE digest's holes and end lie.
struct PeSignatureLayout {
  uint64_t checksum_at = 0;   // 4 bytes, not hashed
  uint64_t directory_at = 0;  // 8-byte certificate directory entry, not hashed
  PeDataDirectory table;      // its offset is a file offset, not an RVA
};

// None when the headers do not parse.
std::optional<PeSignatureLayout> read_pe_layout(const ByteSource& src) {
  auto image = parse_pe_headers(src);
  if (!image) return std::nullopt;
  PeSignatureLayout layout;
  uint64_t optional_at = image->e_lfanew + 24;
  layout.checksum_at = optional_at + 64;
  layout.directory_at = optional_at + (image->pe32_plus ? 112 : 96) + 8 * kPeCertificateDirectory;
  if (image->data_directories.size() > kPeCertificateDirectory) {
    layout.table = image->data_directories[kPeCertificateDirectory];
  }
  return layout;
}

TrustOutcome check_pe(const ByteSource& src) {
  TrustOutcome out;
  auto layout = read_pe_layout(src);
  if (!layout) {
    out.code = trust::kSubjectFormUnknown;
    return out;
  }
  if (layout->table.size == 0) {
    out.code = trust::kNoSignature;
    return out;
  }
  uint64_t start = layout->table.virtual_address;
  uint64_t size = layout->table.size;
  uint64_t file_len = src.len();
  // The table must lie after the headers the digest skips, inside the file.
  if (start < layout->directory_at + 8 || start > file_len || size > file_len - start || size < 8) {
    out.code = trust::kMalformed;
    return out;
  }
  std::array<uint8_t, 8> header{};
  if (!src.read_exact_at(start, header)) {
    out.code = trust::kMalformed;
    return out;
  }
  uint32_t length = le32(&header[0]);
  if (length < 8 || length > size || le16(&header[4]) != 0x0200 || le16(&header[6]) != 2 ||
      length - 8 > kMaxSignatureBytes) {
    out.code = trust::kMalformed;
    return out;
  }
  auto blob = src.read_vec_at(start + 8, length - 8, kMaxSignatureBytes);
  if (!blob) {
    out.code = trust::kMalformed;
    return out;
  }
  const PeSignatureLayout where = *layout;
  auto check = [&](const EVP_MD* md, std::span<const uint8_t> signed_value) -> uint32_t {
    MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<uint8_t> buffer(kHashChunk);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return trust::kFail;
    bool read = hash_range(ctx.get(), src, 0, where.checksum_at, buffer) &&
                hash_range(ctx.get(), src, where.checksum_at + 4, where.directory_at, buffer) &&
                hash_range(ctx.get(), src, where.directory_at + 8, start, buffer);
    if (!read) return trust::kFail;
    return digest_matches(ctx.get(), signed_value) ? trust::kOk : trust::kBadDigest;
  };
  return verify_signature_blob(*blob, check);
}

// ---------------------------------------------------------------------------
// Windows Installer files (compound files of the MSI, MSP or MST class)

constexpr Clsid kMsiClass = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr Clsid kMspClass = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr Clsid kMstClass = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::u16string kDigitalSignature = u"\u0005DigitalSignature";
const std::u16string kDigitalSignatureEx = u"\u0005MsiDigitalSignatureEx";
constexpr int kMaxStorageDepth = 64;

void put_le(EVP_MD_CTX* ctx, uint64_t value, size_t bytes) {
  uint8_t b[8];
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  EVP_DigestUpdate(ctx, b, bytes);
}

void put_name(EVP_MD_CTX* ctx, const std::u16string& name) {
  for (char16_t c : name) put_le(ctx, c, 2);
}

// Directory names ordered by their raw UTF-16LE bytes, each with its
// terminating NUL, over the shorter length. The NUL makes a name sort before
// every longer name it is a prefix of (signers and verifiers agree on this).
bool name_before(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t al = static_cast<uint8_t>(a[i]), bl = static_cast<uint8_t>(b[i]);
    if (al != bl) return al < bl;
    uint8_t ah = static_cast<uint8_t>(a[i] >> 8), bh = static_cast<uint8_t>(b[i] >> 8);
    if (ah != bh) return ah < bh;
  }
  return a.size() < b.size();
}

// Hashes a compound file's streams and storages in the signed order. Any
// damage found on the way is remembered and answers the walk as unreadable.
class MsiHasher {
 public:
  explicit MsiHasher(const CompoundFile& file) : file_(file), buffer_(kHashChunk) {
    seen_.assign(file.entries().size(), false);
  }

  // The children of a storage in signed order, signature streams skipped at the root.
  std::optional<std::vector<uint32_t>> sorted_children(uint32_t id) {
    auto kids = file_.children(id);
    if (!kids) return std::nullopt;
    const auto& entries = file_.entries();
    std::vector<uint32_t> out;
    for (uint32_t k : *kids) {
      const CfbEntry& e = entries[k];
      if (id == 0 && (e.name == kDigitalSignature || e.name == kDigitalSignatureEx)) continue;
      if (e.type != CfbType::Stream && e.type != CfbType::Storage) continue;
      out.push_back(k);
    }
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
      return name_before(entries[a].name, entries[b].name);
    });
    return out;
  }

  // Stream contents, then each storage's children and its CLSID.
  bool content(EVP_MD_CTX* ctx, uint32_t id, int depth) {
    if (depth > kMaxStorageDepth || !visit(id)) return false;
    auto kids = sorted_children(id);
    if (!kids) return false;
    for (uint32_t k : *kids) {
      const CfbEntry& e = file_.entries()[k];
      if (e.type == CfbType::Storage) {
        if (!content(ctx, k, depth + 1)) return false;
        continue;
      }
      if (!visit(k)) return false;
      auto stream = file_.open_stream(k);
      if (!stream || !hash_range(ctx, *stream, 0, stream->len(), buffer_)) return false;
    }
    const Clsid& clsid = file_.entries()[id].clsid;
    return EVP_DigestUpdate(ctx, clsid.data(), clsid.size()) == 1;
  }

  // The metadata pre-hash: each storage's own entry, then its children.
  bool metadata(EVP_MD_CTX* ctx, uint32_t id, int depth) {
    if (depth > kMaxStorageDepth || !visit(id)) return false;
    entry_metadata(ctx, file_.entries()[id], id == 0);
    auto kids = sorted_children(id);
    if (!kids) return false;
    for (uint32_t k : *kids) {
      const CfbEntry& e = file_.entries()[k];
      if (e.type == CfbType::Storage) {
        if (!metadata(ctx, k, depth + 1)) return false;
      } else {
        if (!visit(k)) return false;
        entry_metadata(ctx, e, false);
      }
    }
    return true;
  }

  void forget_visits() { seen_.assign(seen_.size(), false); }

 private:
  bool visit(uint32_t id) {
    if (id >= seen_.size() || seen_[id]) return false;
    seen_[id] = true;
    return true;
  }

  void entry_metadata(EVP_MD_CTX* ctx, const CfbEntry& e, bool root) {
    if (!root) put_name(ctx, e.name);
    if (e.type == CfbType::Stream) {
      put_le(ctx, e.size, 4);
    } else {
      EVP_DigestUpdate(ctx, e.clsid.data(), e.clsid.size());
    }
    put_le(ctx, e.state_bits, 4);
    if (!root) {
      put_le(ctx, e.created, 8);
      put_le(ctx, e.modified, 8);
    }
  }

  const CompoundFile& file_;
  std::vector<uint8_t> buffer_;
  std::vector<bool> seen_;
};

uint32_t check_msi_digest(const CompoundFile& file, const EVP_MD* md,
                          std::span<const uint8_t> signed_value) {
  MsiHasher hasher(file);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return trust::kFail;
  std::u16string ex_path[] = {kDigitalSignatureEx};
  if (auto ex = file.find(ex_path)) {
    MdCtxPtr pre(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pre || EVP_DigestInit_ex(pre.get(), md, nullptr) != 1) return trust::kFail;
    if (!hasher.metadata(pre.get(), 0, 0)) return trust::kSubjectFormUnknown;
    std::array<uint8_t, EVP_MAX_MD_SIZE> pre_digest{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(pre.get(), pre_digest.data(), &n) != 1) return trust::kFail;
    auto stored = file.open_stream(*ex);
    if (!stored) return trust::kSubjectFormUnknown;
    auto stored_bytes = stored->read_vec_upto(0, EVP_MAX_MD_SIZE + 1);
    if (!stored_bytes || stored_bytes->size() != n ||
        std::memcmp(stored_bytes->data(), pre_digest.data(), n) != 0) {
      return trust::kBadDigest;
    }
    EVP_DigestUpdate(ctx.get(), pre_digest.data(), n);
    hasher.forget_visits();
  }
  if (!hasher.content(ctx.get(), 0, 0)) return trust::kSubjectFormUnknown;
  return digest_matches(ctx.get(), signed_value) ? trust::kOk : trust::kBadDigest;
}

TrustOutcome check_msi(const ByteSource& src) {
  TrustOutcome out;
  auto file = open_compound_file_borrowed(src);
  if (!file) {
    out.code = trust::kSubjectFormUnknown;
    return out;
  }
  const Clsid& root_class = file->root().clsid;
  if (root_class != kMsiClass && root_class != kMspClass && root_class != kMstClass) {
    out.code = trust::kSubjectFormUnknown;
    return out;
  }
  std::u16string sig_path[] = {kDigitalSignature};
  auto sig_id = file->find(sig_path);
  if (!sig_id) {
    out.code = trust::kNoSignature;
    return out;
  }
  auto stream = file->open_stream(*sig_id);
  if (!stream) {
    out.code = trust::kSubjectFormUnknown;
    return out;
  }
  auto blob = stream->read_all(kMaxSignatureBytes);
  if (!blob) {
    out.code = trust::kMalformed;
    return out;
  }
  const CompoundFile& cf = *file;
  return verify_signature_blob(*blob, [&](const EVP_MD* md, std::span<const uint8_t> value) {
    return check_msi_digest(cf, md, value);
  });
}

}  // namespace

TrustOutcome authenticode_check(const std::string& path) {
  TrustOutcome out;
  auto src = open_file_source(path);
  if (!src) {
    out.code = open_error_code(src.error());
    return out;
  }
  auto magic = src->read_vec_upto(0, 8);
  if (!magic) {
    out.code = open_error_code(magic.error());
    return out;
  }
  const Bytes& m = *magic;
  static constexpr uint8_t kCompoundMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (m.size() == 8 && std::memcmp(m.data(), kCompoundMagic, 8) == 0) return check_msi(*src);
  if (m.size() >= 4 && m[0] == 'P' && m[1] == 'K' && m[2] == 3 && m[3] == 4) {
    return check_appx_package(*src);
  }
  if (m.size() >= 2 && m[0] == 'M' && m[1] == 'Z') return check_pe(*src);
  out.code = trust::kSubjectFormUnknown;
  return out;
}

}  // namespace tarnsight
