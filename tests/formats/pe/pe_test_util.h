// Helpers shared by the PE reader tests: the fixture images and a source that
// counts its reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/source.h"
#include "formats/pe/pe.h"
#include "support/pe_builder.h"

namespace tarnsight::testing {

inline std::string pe_fixture(const std::string& name) {
  return std::string(TARNSIGHT_FIXTURES_OUT) + "/pe/" + name;
}

inline FileSource open_pe_fixture(const std::string& name) {
  auto src = open_file_source(pe_fixture(name));
  if (!src) {
    ADD_FAILURE() << name << ": " << src.error().text();
    std::abort();
  }
  return std::move(*src);
}

// A memory source that counts the calls to read_at.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(Bytes bytes) : inner_(std::move(bytes)) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    ++reads;
    return inner_.read_at(offset, buffer);
  }
  mutable int reads = 0;

 private:
  MemorySource inner_;
};

}  // namespace tarnsight::testing

namespace tarnsight {

inline void PrintTo(const PeOverlay& o, std::ostream* os) {
  *os << "{present " << o.present << ", start 0x" << std::hex << o.start << ", length 0x"
      << o.length << std::dec << "}";
}
inline void PrintTo(const PeCertificate& c, std::ostream* os) {
  *os << "{offset 0x" << std::hex << c.offset << ", size 0x" << c.size << std::dec << "}";
}
inline void PrintTo(const PeByteRange& r, std::ostream* os) {
  *os << "{start 0x" << std::hex << r.start << ", length 0x" << r.length << std::dec << "}";
}

}  // namespace tarnsight
