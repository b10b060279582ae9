/*
 * Recognises the file by running the full overlay read, so a signature alone is not enough: the
 * archive must open.
 */
#include "families/sevenz/sfx_identify.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "families/sevenz/sfx.h"
#include "model/build.h"

namespace tarnsight {

std::optional<Evidence> identify_seven_zip_sfx(const StubProbe& probe) {
  auto sfx = read_sfx_config(probe);
  if (!sfx) return std::nullopt;
  const char* what = sfx->config_text ? "7-Zip SFX config block and 7z archive" : "7z archive";
  // The archive's end counts from its signature and is capped at the overlay bytes left, which
  // makes it usable as a length.
  const uint64_t length = std::min(sfx->archive.archive_end, sfx->archive_window);
  return evidence_at(
      fmt::format("{} in the PE overlay ({} files)", what, sfx->archive.files.size()),
      sfx->archive_offset, length);
}

}  // namespace tarnsight
