/*
 * Recognises the installer by the same resource search the report reader runs, and gives the zip's
 * offset and declared size as evidence.
 */
#include "families/squirrel/identify.h"

#include <fmt/format.h>

#include "families/squirrel/bundle_zip.h"
#include "model/build.h"

namespace tarnsight {

std::optional<Evidence> identify_squirrel(const StubProbe& probe) {
  const auto zip = find_squirrel_zip_resource(probe);
  if (!zip) return std::nullopt;
  return evidence_at(
      fmt::format("Squirrel bundle: zip in resource {} holding RELEASES and a .nupkg",
                  zip->resource_path),
      zip->offset, zip->size);
}

}  // namespace tarnsight
