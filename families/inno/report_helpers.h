// Small wording helpers every section of the Inno Setup report shares: facts
// from header values, the reading of one registry write and the labels of the
// change categories.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "families/inno/reader.h"
#include "model/report.h"

namespace tarnsight::inno {

// Adds a fact to the report unless its value is blank; raw text kept when it
// differs; `likely` when the raw text (or the value) holds a run-time constant.
void push_inno_fact(const Evidence& evidence, Report& report, std::string_view label,
                    std::string_view value, std::optional<std::string_view> raw = std::nullopt);

// Appends a `certain` fact to a facts list unless the value is blank.
void add_fact_if_set(std::vector<Fact>& facts, const Evidence& evidence, std::string_view label,
                     std::string value);

// The category and text of a registry write, or nothing when it is unremarkable.
std::optional<std::pair<ChangeCategory, std::string>> describe_registry_write(
    std::string_view root, std::string_view key, std::string_view value_name);

// The label of a change category in grouped summaries ("services", "Drivers" …).
std::string_view change_category_label(ChangeCategory category);

}  // namespace tarnsight::inno
