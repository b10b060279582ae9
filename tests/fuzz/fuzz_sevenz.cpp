// The 7z reader: the archive, its report and its first members, capped.
#include "families/sevenz/archive_report.h"
#include "formats/sevenz/archive.h"
#include "fuzz_support.h"
#include "model/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  const MemorySource src = fuzz::source_of(data, size);
  Report report;
  analyse_7z_archive(src, report);
  auto archive = open_7z_archive(src);
  if (!archive) return 0;
  const size_t files = std::min<size_t>(archive->files.size(), 4);
  for (size_t i = 0; i < files; ++i) (void)extract_7z_file(src, *archive, i, 16u << 20);
  return 0;
}
