/*
 * Checks the strict parsers for decimal numbers and hex bytes. Each input is either taken as a
 * whole or refused with an empty optional; nothing is trimmed, and no leading part is accepted on
 * its own.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

TEST(NumberText, DecimalsAreDigitsAfterOneSignAndFitTheirWidth) {
  // Each text goes through all four widths, so a row shows where its value stops fitting:
  // 4294967296 is one past the 32-bit unsigned range and is left to the 64-bit parsers. The
  // unsigned parsers take a plus sign but no minus.
  struct Case {
    std::string_view in;
    std::optional<uint64_t> u64;
    std::optional<uint32_t> u32;
    std::optional<int32_t> i32;
    std::optional<int64_t> i64;
  } cases[] = {
      {"0", 0, 0, 0, 0},
      {"+42", 42, 42, 42, 42},
      {"007", 7, 7, 7, 7},
      {"-12", std::nullopt, std::nullopt, -12, -12},
      {"4294967295", 4294967295u, 4294967295u, std::nullopt, 4294967295},
      {"4294967296", 4294967296u, std::nullopt, std::nullopt, 4294967296},
      {"2147483647", 2147483647u, 2147483647u, 2147483647, 2147483647},
      {"-2147483648", std::nullopt, std::nullopt, INT32_MIN, -2147483648},
      {"-2147483649", std::nullopt, std::nullopt, std::nullopt, -2147483649},
      {"18446744073709551615", UINT64_MAX, std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807u, std::nullopt, std::nullopt, INT64_MAX},
      {"-9223372036854775808", std::nullopt, std::nullopt, std::nullopt, INT64_MIN},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775808", 9223372036854775808u, std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // The lowest signed values need care, as their magnitude has no positive counterpart:
  // 9223372036854775808 is refused as int64, but the same digits after a minus are INT64_MIN.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal_u64(c.in), c.u64) << c.in;
    EXPECT_EQ(parse_decimal_u32(c.in), c.u32) << c.in;
    EXPECT_EQ(parse_decimal_i32(c.in), c.i32) << c.in;
    EXPECT_EQ(parse_decimal_i64(c.in), c.i64) << c.in;
  }
}

TEST(NumberText, HexBytesTakeEvenRunsOfEitherCase) {
  using B = std::vector<uint8_t>;
  // Empty text is a valid run of no bytes, which differs from the empty optional of a refusal.
  struct Case {
    std::string_view in;
    std::optional<B> out;
  } cases[] = {
      {"", B{}},
      {"00ff7A", B{0x00, 0xFF, 0x7A}},
      {"aBcD", B{0xAB, 0xCD}},
      {"abc", std::nullopt},  // odd count
      {"0g", std::nullopt},
      {"0/", std::nullopt},  // the bytes on either side of each digit range
      {"9:", std::nullopt},
      {"@A", std::nullopt},
      {"FG", std::nullopt},
      {"`a", std::nullopt},
      {"+1", std::nullopt},
      {" 01", std::nullopt},
  };
  // The characters '/', ':', '@', 'G', '`' and 'g' sit directly beside the accepted ranges, so a
  // bound that is off by one shows up here. They appear in either position of the pair, so both
  // digits must be checked.
  for (const auto& c : cases) EXPECT_EQ(hex_bytes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnsight
