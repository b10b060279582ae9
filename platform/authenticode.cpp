#include "platform/authenticode.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "model/source.h"

namespace tarnsight::platform {
namespace {

constexpr uint32_t kNoSignature = 0x800B0100;
constexpr uint32_t kUnknownSubject = 0x800B0003;
constexpr uint32_t kNotImplemented = 0x80004001;

uint32_t open_error_code(const IoError& e) {
  if (e.kind != IoError::Kind::Os) return 0x80004005;
  if (e.os_code == ENOENT) return 0x80070002;
  if (e.os_code == EACCES) return 0x80070005;
  return 0x80004005;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

TrustOutcome authenticode_check(const std::string& path) {
  TrustOutcome out;
  auto src = open_file_source(path);
  if (!src) {
    out.code = open_error_code(src.error());
    return out;
  }
  std::array<uint8_t, 64> dos{};
  if (!src->read_exact_at(0, dos) || dos[0] != 'M' || dos[1] != 'Z') {
    out.code = kUnknownSubject;
    return out;
  }
  uint32_t lfanew = le32(&dos[60]);
  std::array<uint8_t, 24 + 240> nt{};
  auto got = src->read_at(lfanew, nt);
  if (!got || *got < 24 + 2 || std::memcmp(nt.data(), "PE\0\0", 4) != 0) {
    out.code = kUnknownSubject;
    return out;
  }
  uint16_t magic = nt[24] | (nt[25] << 8);
  size_t dirs = magic == 0x20B ? 24 + 112 : magic == 0x10B ? 24 + 96 : 0;
  if (dirs == 0 || *got < dirs + 5 * 8) {
    out.code = kUnknownSubject;
    return out;
  }
  uint32_t count = le32(&nt[dirs - 4]);
  uint32_t size = count > 4 ? le32(&nt[dirs + 4 * 8 + 4]) : 0;
  out.code = size == 0 ? kNoSignature : kNotImplemented;
  return out;
}

}  // namespace tarnsight::platform
