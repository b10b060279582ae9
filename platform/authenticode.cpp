/*
 * Judges the signature embedded in a PE file and reports the result as a trust code.
 * authenticode_check opens the file and passes anything that starts with MZ to check_pe, which
 * finds the certificate table through the headers and reads the first entry's blob.
 * verify_signature_blob receives that blob with a callback that hashes the file around the
 * checksum and the certificate directory entry, then compares the result with the signed digest.
 * Failures on the way become codes in the outcome.
 */
#include "platform/authenticode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "model/pe.h"
#include "model/source.h"
#include "platform/authenticode_verify.h"

namespace tarnsight::platform {
namespace {

// A signature is a few kilobytes; a bag of certificates rarely reaches a
// megabyte. Anything above this is refused as malformed before it is read.
constexpr uint64_t kMaxSignatureBytes = 64ull << 20;
constexpr size_t kHashChunk = 1 << 20;

// Serves a failed open and a failed first read alike; an error that did not come from the system
// has no usable os_code.
uint32_t open_error_code(const IoError& e) {
  if (e.kind != IoError::Kind::Os) return trust::kFail;
  if (e.os_code == ENOENT) return trust::kFileNotFound;
  if (e.os_code == EACCES) return trust::kAccessDenied;
  return trust::kFail;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  // The top byte is widened before its shift: as a plain int, 0x80 << 24 would reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds [from, to) of the source to the digest, a chunk at a time.
bool hash_range(EVP_MD_CTX* ctx, const ByteSource& src, uint64_t from, uint64_t to,
                std::vector<uint8_t>& buffer) {
  while (from < to) {
    // The minimum is taken in 64 bits before narrowing. A range of 2.5 MiB is read as 1, 1 and 0.5
    // MiB.
    size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
    if (!src.read_exact_at(from, std::span(buffer.data(), n))) return false;
    if (EVP_DigestUpdate(ctx, buffer.data(), n) != 1) return false;
    from += n;
  }
  return true;
}

// Finalises the context, so it takes no more data afterwards. The lengths are compared first,
// which keeps memcmp inside signed_value.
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
  // With e_lfanew 128 the optional header starts at 152, the checksum lies at 216, and the PE32+
  // directories start at 264 (PE32: 248).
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
  // The range test subtracts instead of adding: with 10000 bytes and start 9000, a size of 2000
  // exceeds the 1000 left.
  uint64_t start = layout->table.virtual_address;
  uint64_t size = layout->table.size;
  uint64_t file_len = src.len();
  // The table must lie after the headers the digest skips, inside the file.
  if (start < layout->directory_at + 8 || start > file_len || size > file_len - start ||
      size < 8) {
    out.code = trust::kMalformed;
    return out;
  }
  std::array<uint8_t, 8> header{};
  if (!src.read_exact_at(start, header)) {
    out.code = trust::kMalformed;
    return out;
  }
  // The length counts its own 8-byte header, so a smaller value would make length - 8 wrap.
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
  // Captures by reference, so it must not outlive this call. The verifier picks the digest
  // algorithm.
  auto check = [&](const EVP_MD* md, std::span<const uint8_t> signed_value) -> uint32_t {
    MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<uint8_t> buffer(kHashChunk);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return trust::kFail;
    bool read = hash_range(ctx.get(), src, 0, where.checksum_at, buffer) &&
                hash_range(ctx.get(), src, where.checksum_at + 4, where.directory_at, buffer) &&
                hash_range(ctx.get(), src, where.directory_at + 8, start, buffer);
    // A failed read is kept apart from a digest that differs.
    if (!read) return trust::kFail;
    return digest_matches(ctx.get(), signed_value) ? trust::kOk : trust::kBadDigest;
  };
  return verify_signature_blob(*blob, check);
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
  if (m.size() >= 2 && m[0] == 'M' && m[1] == 'Z') return check_pe(*src);
  out.code = trust::kSubjectFormUnknown;
  return out;
}

}  // namespace tarnsight::platform
