// One file of setup-1: its data entry, its chunk, the filter and the digest.
#include "families/inno/data.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "families/inno/setup_data.h"
#include "formats/pe/pe.h"

namespace tarnsight::inno {

namespace {

constexpr size_t kPiece = 1u << 20;  // skip buffer, output read size and first output size
constexpr uint8_t kChunkSignature[4] = {0x7A, 0x6C, 0x62, 0x1A};

uint32_t zlib_sum(uint32_t (*fn)(uLong, const Bytef*, uInt), uint32_t start,
                  std::span<const uint8_t> bytes) {
  uLong v = start;
  constexpr size_t kStep = 1u << 30;
  for (size_t at = 0; at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    v = fn(v, bytes.data() + at, static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(v);
}

uint32_t adler(uLong a, const Bytef* b, uInt n) { return static_cast<uint32_t>(adler32(a, b, n)); }
uint32_t crc(uLong a, const Bytef* b, uInt n) { return static_cast<uint32_t>(crc32(a, b, n)); }

bool digest_matches(const EVP_MD* md, std::span<const uint8_t> bytes,
                    const std::vector<uint8_t>& want) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return false;
  return want.size() == len && std::equal(want.begin(), want.end(), out);
}

}  // namespace

std::optional<uint64_t> parse_inno_file_id(std::string_view id) {
  constexpr std::string_view kPrefix = "inno:file:";
  if (id.size() < kPrefix.size() || !id.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = id.substr(kPrefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

void undo_call_filter_v1(std::span<uint8_t> b) {
  uint32_t left = 0;
  uint32_t acc = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (left > 0) {
      acc += b[i];
      b[i] = static_cast<uint8_t>(acc);
      acc >>= 8;
      --left;
    } else if (b[i] == 0xE8 || b[i] == 0xE9) {
      left = 4;
      acc = 0u - static_cast<uint32_t>(i + 5);
    }
  }
}

void undo_call_filter_v2(std::span<uint8_t> b, bool flip) {
  const size_t len = b.size();
  size_t i = 0;
  while (i < len) {
    if ((i & 0xFFFF) >= 65532 || (b[i] != 0xE8 && b[i] != 0xE9)) {
      ++i;
      continue;
    }
    if (i + 5 > len) break;
    const uint8_t h = b[i + 4];
    if (h == 0x00 || h == 0xFF) {
      uint32_t v = uint32_t{b[i + 1]} | (uint32_t{b[i + 2]} << 8) | (uint32_t{b[i + 3]} << 16);
      v -= static_cast<uint32_t>(i + 5);
      b[i + 1] = static_cast<uint8_t>(v);
      b[i + 2] = static_cast<uint8_t>(v >> 8);
      b[i + 3] = static_cast<uint8_t>(v >> 16);
      if (flip && (v & 0x800000u)) b[i + 4] = static_cast<uint8_t>(h ^ 0xFF);
    }
    i += 5;
  }
}

Expected<void, std::string> verify_extracted_digest(std::span<const uint8_t> bytes,
                                                    const DataChecksum& checksum) {
  using Kind = DataChecksum::Kind;
  bool ok = false;
  std::string_view name;
  switch (checksum.kind) {
    case Kind::Adler32:
      name = "Adler-32";
      ok = zlib_sum(adler, 1, bytes) == checksum.value;
      break;
    case Kind::Crc32:
      name = "CRC32";
      ok = zlib_sum(crc, 0, bytes) == checksum.value;
      break;
    case Kind::Md5:
      name = "MD5";
      ok = digest_matches(EVP_md5(), bytes, checksum.digest);
      break;
    case Kind::Sha1:
      name = "SHA-1";
      ok = digest_matches(EVP_sha1(), bytes, checksum.digest);
      break;
    case Kind::Sha256:
      name = "SHA-256";
      ok = digest_matches(EVP_sha256(), bytes, checksum.digest);
      break;
  }
  if (ok) return {};
  return unexpected(
      fmt::format("{} of the extracted data does not match the installer's record", name));
}

Expected<Bytes, std::string> extract_inno_file(const ByteSource& source, const PeImage& image,
                                               std::string_view payload_id, uint64_t limit) {
  auto index = parse_inno_file_id(payload_id);
  if (!index) return unexpected(fmt::format("unknown Inno Setup payload id '{}'", payload_id));

  auto setup = parse_setup_data(source, image);
  if (!setup) {
    if (!setup.error().loader_table) return unexpected(std::string("not an Inno Setup installer"));
    return unexpected(std::move(setup.error().message));
  }
  return extract_data_entry(source, *setup, *index, limit);
}

Expected<Bytes, std::string> extract_data_entry(const ByteSource& source, const SetupData& d,
                                                uint64_t index, uint64_t limit) {
  if (!d.header) return unexpected(d.note.value_or("setup-0 unreadable"));
  if (index >= d.data_entries.size()) return unexpected(fmt::format("no data entry {}", index));
  const DataEntry& e = d.data_entries[static_cast<size_t>(index)];
  if (has_flag(e.flags, "ChunkEncrypted")) {
    return unexpected(std::string(
        "this file is encrypted in the installer (password-protected setup); it can't be "
        "extracted without the password"));
  }
  if (e.file_size > limit) {
    return unexpected(fmt::format("file is {} bytes (limit {})", e.file_size, limit));
  }
  if (d.loader_table.setup1_offset == 0) {
    return unexpected(std::string(
        "the file data is in external setup-1*.bin files next to the installer, not inside it"));
  }
  if (e.first_slice != 0 || e.last_slice != 0) {
    return unexpected(
        std::string("the file spans disk slices; multi-slice extraction is not supported"));
  }

  const uint64_t start = uint64_t{d.loader_table.setup1_offset} + e.chunk_offset;
  auto signature = source.read_vec_at(start, 4, 4);
  if (!signature) {
    return unexpected(fmt::format("chunk at 0x{:X}: {}", start, signature.error().text()));
  }
  if (!std::equal(signature->begin(), signature->end(), kChunkSignature)) {
    const Bytes& s = *signature;
    return unexpected(fmt::format("no chunk signature at 0x{:X} (found [{:02X}, {:02X}, {:02X}, {:02X}])",
                                  start, s[0], s[1], s[2], s[3]));
  }
  const uint64_t base = start + 4;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t declared_end = e.chunk_size > max - base ? max : base + e.chunk_size;
  const uint64_t end = std::min(declared_end, source.len());
  ChunkWindow window(source, base, end > base ? end - base : 0);

  if (e.file_offset > max - e.file_size) return unexpected(std::string("file offset overflow"));
  const uint64_t needed = e.file_offset + e.file_size;
  auto stream = open_chunk_stream(window, e.flags, d.header->compression, needed);
  if (!stream) return unexpected(std::move(stream).error());
  ChunkStream& in = **stream;

  if (e.file_offset > 0) {
    Bytes scratch(kPiece);
    uint64_t left = e.file_offset;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      auto got = in.read(std::span<uint8_t>(scratch.data(), want));
      if (!got) return unexpected(fmt::format("decompressing chunk: {}", got.error()));
      if (*got == 0) return unexpected(std::string("chunk ended before the file's offset"));
      left -= *got;
    }
  }

  // The output grows with what is decoded, so a size the file only claims costs nothing.
  const size_t size = static_cast<size_t>(e.file_size);
  Bytes out(std::min(size, kPiece));
  size_t filled = 0;
  while (filled < size) {
    if (filled == out.size()) out.resize(out.size() > size / 2 ? size : out.size() * 2);
    const size_t want = std::min(out.size() - filled, kPiece);
    auto got = in.read(std::span<uint8_t>(out.data() + filled, want));
    if (!got) return unexpected(fmt::format("decompressing file data: {}", got.error()));
    if (*got == 0) return unexpected(std::string("decompressing file data: chunk data ends early"));
    filled += *got;
  }
  stream->reset();

  if (has_flag(e.flags, "CallInstructionOptimized")) {
    const uint32_t v = d.version.version;
    if (v >= pack_version(5, 2, 0)) {
      undo_call_filter_v2(out, v >= pack_version(5, 3, 9));
    } else {
      undo_call_filter_v1(out);
    }
  }
  auto verified = verify_extracted_digest(out, e.checksum);
  if (!verified) return unexpected(std::move(verified).error());
  return out;
}

}  // namespace tarnsight::inno
