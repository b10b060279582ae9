// The Media plan of a package: which cabinet holds each file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "families/msi/analyser.h"
#include "families/msi/cabinet_ref.h"
#include "formats/cab/cabx.h"
#include "formats/msidb/msidb.h"

namespace tarnsight::msi {

struct MediaRow {
  int32_t last_sequence = 0;  // 0 when null
  int32_t disk_id = 0;        // 0 when null
  std::string cabinet;        // "#stream", a file name next to the package, or empty
  bool operator==(const MediaRow&) const = default;
};

struct MediaPlan {
  std::vector<MediaRow> rows;  // by (last_sequence, disk_id, cabinet), stable
  bool compressed_by_default = false;
  bool has_module_cabinet = false;  // no Media rows, but a MergeModule.CABinet stream
};

// Never fails: what can't be read counts as absent.
MediaPlan read_media_plan(const MsiHandle& database);

// Where the bytes of the File row with this Sequence and Attributes are.
CabinetRef cabinet_for_file(const MediaPlan& plan, int32_t sequence, uint16_t attributes);

// One PackageFile per File row in table order; `files` maps File keys to the
// installed paths of the analysis context.
std::vector<PackageFile> package_files_of(const MediaPlan& plan, const QueryResult& file_rows,
                                          const std::map<std::string, std::string>& files);

}  // namespace tarnsight::msi
