// Shared helpers of the scan-engine tests: files in a private folder and a
// table of fake installer families.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace tarnsight::testing {

inline std::string write_file(const TempDir& dir, const std::string& name,
                              const std::vector<uint8_t>& bytes) {
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return (dir / name).string();
}

inline std::string write_file(const TempDir& dir, const std::string& name,
                              const std::string& text) {
  return write_file(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A small valid program: one code section, no imports.
inline std::vector<uint8_t> small_program(bool pe32_plus = false) {
  PeSpec spec = basic_pe(pe32_plus);
  add_section(spec, ".text", 0x60000020, PeBytes(0x200, 0xCC));
  return build_pe(spec);
}

}  // namespace tarnsight::testing
