/*
 * A read running past the end must fail, naming the offset after the requested range: 14 + 4 = 18,
 * or 0x12.
 */
#include <gtest/gtest.h>

#include "model/source.h"

namespace tarnsight {
namespace {

TEST(ByteSource, ReadPastEndNamesOffsetAfterRange) {
  MemorySource src(Bytes(16, 0xAB));
  std::array<uint8_t, 4> buf{};
  auto r = src.read_exact_at(14, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "file ends before offset 0x12");
}

}  // namespace
}  // namespace tarnsight
