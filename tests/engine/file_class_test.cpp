/*
 * Runs short byte strings through classify_source by way of a MemorySource and checks which
 * FileClass their leading bytes select.
 */
#include "engine/file_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnsight {
namespace {

TEST(FileClassOf, ClassifiesByAtMostEightBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    FileClass expected;
  };
  const std::vector<uint8_t> cfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Signatures appear whole and cut by one byte: six bytes give SevenZip, the first five of them
  // Other. The last row keeps the full length of eight but changes the final byte, so the length
  // alone must not match.
  const Case cases[] = {
      {{}, FileClass::Other},
      {{'M'}, FileClass::Other},
      {{'M', 'Z'}, FileClass::Mz},
      {{'M', 'Z', 0}, FileClass::Mz},
      {{'P', 'K', 3, 4}, FileClass::Zip},
      {{'P', 'K', 3}, FileClass::Other},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, FileClass::SevenZip},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27}, FileClass::Other},
      {cfb, FileClass::CompoundFile},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, FileClass::Other},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE2}, FileClass::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_source(MemorySource(c.bytes)), c.expected) << c.bytes.size();
  }
}

}  // namespace
}  // namespace tarnsight
