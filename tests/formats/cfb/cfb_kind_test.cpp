/*
 * Checks that cfb_payload_kind names a compound file's kind from its contents. Hand-built images,
 * each little more than a header and one directory entry, vary one property at a time: class byte,
 * entry type, sector shift or length. The same call is then made at an offset inside a larger
 * source and on fixture files.
 */
#include "formats/cfb/cfb_kind.h"

#include <gtest/gtest.h>

#include "support/cfb_writer.h"
#include "support/msi_fixtures.h"

namespace tarnsight::testing {
namespace {

// A header with the given sector shift and first directory sector, and one
// directory entry of the given type and first class byte at its place.
std::vector<uint8_t> synthetic(uint16_t shift, uint32_t dir, uint8_t type, uint8_t class0,
                               size_t size) {
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::vector<uint8_t> b(std::max<size_t>(size, 512), 0);
  std::copy(sig, sig + 8, b.begin());
  put16(b, 30, shift);
  put32(b, 48, dir);
  // The header takes the place of one sector, so sector n starts at (n + 1) << shift: shift 12 and
  // sector 1 give 8192.
  const size_t at = (static_cast<size_t>(dir) + 1) << shift;
  if (at + 128 <= b.size()) {
    b[at + 66] = type;
    const uint8_t cls[16] = {class0, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::copy(cls, cls + 16, b.begin() + at + 80);
  }
  // Drops the padding to 512 bytes, which keeps the header writes above in bounds when a smaller
  // size is asked for.
  b.resize(size);
  return b;
}

TEST(Cfb, PayloadKindByRootClass) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* kind;
  };
  // 640 is 512 + 128, so the entry ends exactly at the end of the image.
  const std::vector<Case> cases = {
      {"package", synthetic(9, 0, 5, 0x84, 640), "msi"},
      {"transform", synthetic(9, 0, 5, 0x82, 640), "mst"},
      {"patch", synthetic(9, 0, 5, 0x86, 640), "msp"},
      {"other Windows Installer class", synthetic(9, 0, 5, 0x85, 640), "cfb"},
      {"first entry not the root", synthetic(9, 0, 1, 0x84, 640), "cfb"},
      {"shift 12, sector 1", synthetic(12, 1, 5, 0x84, 8192 + 128), "msi"},
      {"one byte short of the entry", synthetic(12, 1, 5, 0x84, 8192 + 127), "cfb"},
      {"sector shift 13", synthetic(13, 0, 5, 0x84, 16384 + 128), "cfb"},
      {"shorter than a header", std::vector<uint8_t>(100, 0xD0), "cfb"},
  };
  for (const auto& c : cases) {
    MemorySource src(c.bytes);
    EXPECT_EQ(cfb_payload_kind(src, 0, c.bytes.size()), c.kind) << c.what;
  }
  // At an offset inside a larger source.
  auto inner = synthetic(9, 0, 5, 0x82, 640);
  // 1000 is no multiple of 512, so sector positions must count from the given offset, not from the
  // source's start.
  std::vector<uint8_t> outer(1000, 0);
  outer.insert(outer.end(), inner.begin(), inner.end());
  MemorySource src(outer);
  EXPECT_EQ(cfb_payload_kind(src, 1000, inner.size()), "mst");

  // The extension doesn't decide: two .msi files here expect "cfb" and "mst".
  for (auto [file, kind] : {std::pair{"demo.msi", "msi"},
                            {"demo.msm", "msi"},
                            {"demo.msp", "msp"},
                            {"zeroed.msi", "cfb"},
                            {"classmst.msi", "mst"}}) {
    auto f = open_file_source(msi_fixture(file)).value();
    EXPECT_EQ(cfb_payload_kind(f, 0, f.len()), kind) << file;
  }
}

}  // namespace
}  // namespace tarnsight::testing
