// The installer switches that leave an Inno Setup or NSIS updater out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// "/MERGETASKS="!{name}"", with how many declared changes depend on the task.
UpdaterSwitch inno_task_switch(const std::vector<Change>& changes, std::string_view task_name);

// Whether an "inno-components" row is part of the default setup type: fixed,
// or listed under that type.
bool component_in_default_setup(const Table& components, const std::vector<std::string>& row,
                                const std::optional<std::string>& default_type);

// "/COMPONENTS="{the default components without this one and its own}"".
UpdaterSwitch inno_component_switch(const Table& components, std::string_view component_name,
                                    const std::optional<std::string>& default_type);

// The NSIS switch of an "nsis-switches" row.
UpdaterSwitch nsis_switch(std::string_view switch_text, std::optional<std::string_view> read_in);

}  // namespace tarnsight
