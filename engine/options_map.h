// The options map answer of the "options_map" job: for an MSI package the
// public properties a silent install can set and what each value tried does,
// for an Inno Setup installer its wizard tasks and components.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/options/effects.h"
#include "model/report.h"

namespace tarnsight {

// Never fails: what cannot be mapped is said in the note.
OptionsMap build_options_map(const std::string& path, const std::vector<std::string>& transforms);
// The same with the number of run threads and the operations given.
OptionsMap build_options_map(const std::string& path, const std::vector<std::string>& transforms,
                             unsigned threads, const OptionsMapOps& ops);

// The map as a JSON value (the job's "ok" value).
nlohmann::json build_options_map_value(const std::string& path,
                                       const std::vector<std::string>& transforms);

// min(processors this process may run on, 8); 4 when the count is unknown.
unsigned options_map_threads();

// The run threads' stack: 2 MiB, 8 MiB in sanitizer builds.
size_t option_run_stack_size();

// The Inno Setup branch, from the default scan alone (runs 0, millis 0).
OptionsMap inno_options_map(const Report& default_scan);

}  // namespace tarnsight
