/*
 * Checks that ByteCursor reads little-endian fields one after another, and that a read past the
 * end fails, stays where it started and makes later reads fail too. The free functions that read
 * at a given offset keep no such state and are checked on their own.
 */
#include "base/byte_cursor.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

TEST(ByteCursor, ReadsLittleEndianFieldsInOrder) {
  const uint8_t b[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 'h',  'i',
                       0,    0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  ByteCursor c(b);
  EXPECT_EQ(c.u8(), 0x01);
  EXPECT_EQ(c.u16(), 0x1234);
  EXPECT_EQ(c.u32(), 0x12345678u);
  EXPECT_EQ(c.c_string(), "hi");
  // 1 + 2 + 4 bytes of numbers and 3 for "hi" with its NUL, which the string read also consumes.
  EXPECT_EQ(c.offset(), 10u);
  EXPECT_EQ(c.u64(), 0x0123456789ABCDEFull);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.remaining(), 0u);
  EXPECT_EQ(le_u32_at(b, 3), 0x12345678u);
  EXPECT_EQ(le64(b + 10), 0x0123456789ABCDEFull);
}

TEST(ByteCursor, AReadPastTheEndFailsAndTheFailureSticks) {
  const uint8_t b[] = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    void (*read)(ByteCursor&);
  };
  // One byte is read before each case, so four are left: too few for 8, 6 or 9 bytes, and without
  // a NUL to end a string.
  const Case cases[] = {
      {"u64", [](ByteCursor& c) { c.u64(); }},
      {"bytes", [](ByteCursor& c) { EXPECT_TRUE(c.bytes(6).empty()); }},
      {"skip", [](ByteCursor& c) { c.skip(9); }},
      {"string without NUL", [](ByteCursor& c) { EXPECT_EQ(c.c_string(), ""); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ByteCursor c(b);
    EXPECT_EQ(c.u8(), 1);
    k.read(c);
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.offset(), 1u);  // where the failed read started
    EXPECT_EQ(c.u8(), 0);       // later reads answer nothing, even ones that would fit
    EXPECT_EQ(c.u16(), 0);
    EXPECT_FALSE(c.ok());
  }
  ByteCursor exact(b);
  EXPECT_EQ(exact.bytes(5).size(), 5u);
  EXPECT_TRUE(exact.ok());
  // A start beyond the five bytes is a failure before anything is read.
  ByteCursor beyond(b, 6);
  EXPECT_FALSE(beyond.ok());
}

TEST(ByteCursor, ReadOrZeroAnswersZeroForAFieldPastTheEnd) {
  const uint8_t b[] = {0x78, 0x56, 0x34, 0x12, 0xFF};
  EXPECT_EQ(read_or_zero<uint32_t>(b, 0), 0x12345678u);
  // The last two bytes fit exactly, 0x12 below 0xFF.
  EXPECT_EQ(read_or_zero<uint16_t>(b, 3), 0xFF12u);
  EXPECT_EQ(read_or_zero<uint32_t>(b, 2), 0u);  // one byte short
  EXPECT_EQ(read_or_zero<uint8_t>(b, 5), 0u);
  // Offset plus width wraps round to 7 here, and the answer must still be zero.
  EXPECT_EQ(read_or_zero<uint64_t>(b, SIZE_MAX), 0u);
}

}  // namespace
}  // namespace tarnsight
