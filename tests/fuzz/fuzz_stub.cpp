// The setup stubs of the other families: identification and the family
// reports (self-extractors, Advanced Installer tables, payloads in resources
// with their zip, 7z and cabinet listings), and the .reg reader on its own.
#include "engine/registry.h"
#include "families/other/reg_file.h"
#include "fuzz_support.h"

namespace {

// The registry's program rows without the three families that have targets
// of their own.
const std::vector<tarnsight::FamilyReader>& small_families() {
  static const std::vector<tarnsight::FamilyReader> rows = [] {
    std::vector<tarnsight::FamilyReader> kept;
    for (const tarnsight::FamilyReader& row : tarnsight::reader_registry()) {
      if (row.name == "WiX Burn" || row.name == "NSIS" || row.name == "Inno Setup") continue;
      kept.push_back(row);
    }
    return kept;
  }();
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  Report registry;
  report_reg_file(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", registry);
  const MemorySource src = fuzz::source_of(data, size);
  auto image = parse_pe_headers(src);
  if (!image) return 0;
  const std::string path = "fuzz.exe";
  Report report;
  (void)analyse_with_family(small_families(), FamilyFile{path, src, FileClass::Mz, &*image},
                            report);
  return 0;
}
