// How an entry's Tasks, Components, Check, Languages and BeforeInstall
// parameters are worded in tables and in the condition of its Changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "families/inno/reader.h"
#include "model/report.h"

namespace tarnsight::inno {

struct SetupData;

// "Tasks: …; Components: …; Check: …; Languages: …" from the fields that are
// set, as stored; empty when none is.
std::string describe_entry_conditions(const EntryConditions& conditions);

// The names a Components or Tasks expression mentions, in order, duplicates
// kept; "or", "and", "not" dropped and leading '!' removed.
std::vector<std::string_view> expression_names(std::string_view expression);

// The condition text of the entry's Changes (none when unconditional) and the
// certainty those Changes get. `default_setup_type` is the first type's name,
// lower-cased, absent without types.
std::pair<std::optional<std::string>, Certainty> describe_install_condition(
    const SetupData& setup, const std::optional<std::string>& default_setup_type,
    const EntryConditions& conditions);

}  // namespace tarnsight::inno
