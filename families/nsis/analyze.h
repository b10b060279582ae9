// Words for how an NSIS script entry runs (its condition and certainty), the
// classification of System::Call texts, evidence of an entry, small text tests
// the report uses, and the report builder itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "families/nsis/archive.h"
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

bool looks_like_switch(std::string_view text);
bool is_system_plugin(std::string_view name);
std::string file_name_of(std::string_view path);
std::string file_stem_of(std::string_view path);
std::string parent_dir_of(std::string_view path);
std::optional<std::string> file_kind_of_name(std::string_view name);
bool has_no_file_kind(std::string_view name);
// The root's name, SHCTX told as HKLM or HKCU.
std::string registry_root_text(int32_t root, bool all_users);

// Data offset -> kind ("exe", "msi", "7z", "zip", "cab") from the first bytes.
using SniffedKinds = std::map<uint64_t, std::string>;

// Kind, facts, notes, changes, tabs and payload rows of an opened installer.
void build_nsis_report(Report& report, const NsisArchive& archive, const ProgramModel& model,
                       uint64_t file_size, const SniffedKinds& sniffed_kinds);

}  // namespace tarnsight::nsis
