// Interim options map: the default scan's kind and a note, for every file.
#include <fmt/format.h>

#include "engine/options_map.h"
#include "engine/scan.h"
#include "model/json_write.h"

namespace tarnsight {

// Builds the map from one scan of the file. Just the kind id and the label inside the note depend
// on it; `runs` and `millis` stay 0 and the three lists stay empty, so readers find the same keys
// for any file. The transforms are unnamed because nothing here applies them.
nlohmann::json build_options_map_value(const std::string& path, const std::vector<std::string>&) {
  ScanRequest request;
  request.skip_signature = true;
  request.no_updater_rescan = true;
  const Report report = analyse_file(path, request);
  nlohmann::json v = nlohmann::json::object();
  value_map_field_str(v, "kind", report.kind.id);
  value_map_field_u64(v, "millis", 0);
  v["notTried"] = nlohmann::json::array();
  value_map_field_str(v, "note",
                      fmt::format("Only Windows Installer packages (MSI) and Inno Setup installers "
                                  "have an options map so far; this is a {}.",
                                  report.kind.label));
  v["properties"] = nlohmann::json::array();
  value_map_field_u64(v, "runs", 0);
  v["unread"] = nlohmann::json::array();
  return v;
}

}  // namespace tarnsight
