// The makensis-built test installers (made by the NsisFixtures test).
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nsis_test {

// Finds, loads and describes the installers on disk: kit_path gives a path under the fixtures
// output, read_file loads a file whole, and kit_variants lists the properties to expect of each.
// kit_path adds no extension, so a name that needs one must carry it.
inline std::string kit_dir() { return std::string(TARNSIGHT_FIXTURES_OUT) + "/nsis"; }
inline std::string kit_path(const std::string& name) { return kit_dir() + "/" + name; }

// A file that cannot be opened gives an empty vector rather than an error.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct KitVariant {
  const char* name;
  const char* compression;  // the installer's method and solidity
  bool solid;
  bool unicode;
  // True just in the rows whose compression is "bzip2", so change both together.
  bool bzip2;
};

inline const std::vector<KitVariant>& kit_variants() {
  static const std::vector<KitVariant> v = {
      {"kit-lzma", "LZMA", false, true, false},
      {"kit-lzma-solid", "LZMA", true, true, false},
      {"kit-zlib", "zlib (Deflate)", false, true, false},
      {"kit-zlib-solid", "zlib (Deflate)", true, true, false},
      {"kit-lzma-ansi", "LZMA", false, false, false},
      {"kit-zlib-solid-ansi", "zlib (Deflate)", true, false, false},
      {"kit-bzip2", "bzip2", false, true, true},
      {"kit-bzip2-solid", "bzip2", true, true, true},
      {"kit-silent", "LZMA", false, true, false},
      {"kit-amd64", "LZMA", false, true, false},
      {"kit-prebuilt", "LZMA", false, true, false},
      {"kit-stored", "stored", false, true, false},
  };
  return v;
}

}  // namespace nsis_test
