#include "base/number_text.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

TEST(NumberText, HexBytesTakeEvenRunsOfEitherCase) {
  using B = std::vector<uint8_t>;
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
  for (const auto& c : cases) EXPECT_EQ(hex_bytes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnsight
