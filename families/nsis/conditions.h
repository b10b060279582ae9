// How an NSIS script entry runs (its condition and certainty), the changes a
// System::Call text makes, and the evidence of an entry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "families/nsis/program.h"
#include "model/report.h"

namespace tarnsight::nsis {
struct EntryCondition {
  std::optional<std::string> text;  // none: the entry always runs
  Certainty certainty = Certainty::Certain;
  std::string owner_label;
};

EntryCondition entry_condition(const ProgramModel& model, uint64_t entry);
// The words for the branch that guards the entry, or none.
std::optional<std::string> condition_text(const ProgramModel& model, uint64_t entry,
                                          const EntryOwner& owner);
// Whether `start` leads to `target` through entries of `allowed` (sorted),
// never through `avoid`. `budget`, when given, counts visits down; at zero the
// answer is false.
bool can_reach(std::span<const ScriptEntry> entries, std::span<const uint32_t> allowed,
               uint64_t start, uint64_t target, uint64_t avoid, uint64_t* budget = nullptr);
std::string_view messagebox_answer_name(uint32_t id);
// Appends at most one change for a System::Call text that creates a service,
// downloads or starts a program.
void classify_system_call(Report& report, const ProgramModel& model, uint64_t entry,
                          std::string_view text, const std::map<uint64_t, std::string>& names,
                          std::string_view label);
Evidence entry_evidence(const NsisHeader& header, uint64_t entry,
                        const std::map<uint64_t, std::string>& names, std::string_view label);

}  // namespace tarnsight::nsis
