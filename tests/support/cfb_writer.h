// A small compound-file writer for tests: version 3 or 4, every
// stream in the root storage, small streams in the mini stream. It is written
// independently of the reader so that each checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnsight::testing {

struct CfbWriterStream {
  std::u16string name;
  std::vector<uint8_t> data;
};

// The whole file. `clsid` is the root storage's class id in its stored byte
// order; `shift` 9 writes version 3 (512-byte sectors), 12 version 4. More
// than 109 FAT sectors go to DIFAT sectors.
std::vector<uint8_t> write_cfb(const std::array<uint8_t, 16>& clsid,
                               const std::vector<CfbWriterStream>& streams, uint16_t shift = 9);

// Little-endian field access for corrupting the bytes a test wrote.
uint32_t get32(const std::vector<uint8_t>& b, size_t at);
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v);

}  // namespace tarnsight::testing
