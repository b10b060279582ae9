#include "base/name_cut.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

TEST(NameCut, ByteCutsKeepWholeCharactersAndShortExtensions) {
  const std::string e_acute = "\xC3\xA9";
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string in;
    size_t max_bytes;
    std::string out;
  } cases[] = {
      {"short.txt", 255, "short.txt"},
      {e_acute + e_acute + e_acute + e_acute + e_acute + ".txt", 13,
       e_acute + e_acute + e_acute + e_acute + ".txt"},
      {"ab" + emoji + ".x", 5, "ab.x"},                    // no half character
      {"aaaaaaaaaa.eeeeeeeeeeeeeeeeeeee", 8, "aaaaaaaa"},  // extension too long
      {"abcdef.txt", 4, "abcd"},                           // no room for it
      {".profile_long", 4, ".pro"},                        // a leading dot is no extension
  };
  for (const auto& c : cases) {
    const std::string cut = truncate_bytes_keeping_extension(c.in, c.max_bytes);
    EXPECT_EQ(cut, c.out) << c.in;
    EXPECT_LE(cut.size(), c.max_bytes) << c.in;
  }
}

}  // namespace
}  // namespace tarnsight
