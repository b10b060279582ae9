// The program an NSIS script makes: control flow of the flat entry list, the
// reach of every section and function, names for functions, sections and jump
// targets, who owns each entry and how surely it runs; and where the script
// installs things (shell context, install folder, the files it writes).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "families/nsis/header.h"

namespace tarnsight::nsis {

// What one entry can do next.
struct Successors {
  enum class Kind { Return, Stop, Dynamic, Targets };
  Kind kind = Kind::Targets;
  std::array<uint64_t, 3> targets{};  // the first `count` are used, no repeats
  uint8_t count = 0;
  std::span<const uint64_t> list() const { return {targets.data(), count}; }
};

// 0 = next entry, k > 0 = entry k - 1, negative = through a variable (none).
std::optional<uint64_t> jump_target(int32_t value, uint64_t index);

Successors instruction_successors(const ScriptEntry& entry, uint64_t index);

constexpr uint32_t kNoGuard = 0xFFFFFFFF;

// What one start entry reaches. Entry indices fit 32 bits (the header allows
// at most 2,000,000 entries).
struct CodeReach {
  std::vector<uint32_t> entries;  // ascending
  std::vector<bool> always;       // on every path from the start to an exit
  std::vector<uint32_t> guard;    // nearest deciding branch entry, or kNoGuard
  uint64_t start = 0;
  bool dynamic_jump = false;
};

// Work buffers and the dominator budget shared by the walks of one model.
struct ReachScratch {
  std::vector<uint32_t> stamp;  // per entry: the walk that last saw it
  std::vector<uint32_t> node;   // per entry: its node in that walk
  uint32_t epoch = 0;
  uint64_t dominator_visits = 0;
  uint64_t dominator_budget = UINT64_MAX;
};

CodeReach reachable_entries(std::span<const ScriptEntry> entries, uint64_t start,
                            std::optional<std::pair<uint64_t, uint64_t>> range);
CodeReach reachable_entries(std::span<const ScriptEntry> entries, uint64_t start,
                            std::optional<std::pair<uint64_t, uint64_t>> range,
                            ReachScratch& scratch);

// The entry's always flag; false when the reach does not hold it.
bool always_in_reach(const CodeReach& reach, uint64_t entry);
// Position of the entry in the reach, or none.
std::optional<size_t> reach_position(const CodeReach& reach, uint64_t entry);

// How surely code runs on a normal install; higher is surer.
enum class ReachClass : uint8_t {
  Unreached = 0,
  Optional = 1,
  Conditional = 2,
  Interactive = 3,
  Default = 4,
  Always = 5,
};
// "unreached", "optional", "conditional", "interactive", "default", "always".
std::string_view reach_class_word(ReachClass c);

struct FunctionRef {
  enum class Kind { Callback, Page, Called };
  Kind kind = Kind::Called;
  std::string callback;  // Callback: ".onInit" …
  uint32_t page_type = 0;
  uint64_t page_index = 0;
  std::string which;  // Page: "pre", "show" or "leave"
  bool operator==(const FunctionRef&) const = default;
};

struct NsisFunction {
  std::string name;
  std::vector<FunctionRef> refs;
  uint64_t entry = 0;
  uint64_t reach = 0;
};

struct ModelSection {
  std::string name;
  uint64_t index = 0;
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t reach = 0;
  uint32_t flags = 0;
  uint32_t size_kb = 0;
};

struct InstalledFile {
  std::string display_path;
  std::string raw_path;
  std::string owner_label;
  uint64_t entry = 0;
  // A File with a negative data offset has no data item: nothing to size,
  // sniff or extract.
  std::optional<uint64_t> data_offset;
  bool temporary = false;
  ReachClass reach_class = ReachClass::Unreached;
};

struct ProgramModel {
  std::vector<ModelSection> sections;
  std::vector<CodeReach> reaches;  // sections first, then functions in the order found
  std::vector<std::string> owner_labels;
  std::vector<ReachClass> classes;
  NsisHeader header;
  std::map<uint64_t, NsisFunction> functions;      // by start entry
  std::map<uint64_t, uint64_t> function_of_reach;  // reach -> start entry of its function
  // entry -> reaches holding it, ascending: owner_list[owner_start[e] … owner_start[e + 1])
  std::vector<uint32_t> owner_start;
  std::vector<uint32_t> owner_list;
  std::map<uint64_t, std::string> names;
  bool dynamic_call = false;
  bool has_components_page = false;
  std::vector<InstalledFile> installed_files;
  // Set when the File instructions' paths passed the model's text budget: the
  // list holds only the files before that point.
  std::optional<uint64_t> installed_files_cut_at;
  std::string install_dir_text;
  std::optional<std::string> install_dir_static;
  std::optional<std::string> install_dir_display;
  bool is_64bit = false;
  bool instdir_set_at_run_time = false;
  bool all_users = false;
  bool mixed_shell_context = false;
  // Per reach, the SetOutPath entries and the StrCpy entries into $_OUTDIR
  // (ascending), for the output folder in effect at an entry.
  std::vector<std::vector<uint32_t>> outdir_sets;
  std::vector<std::vector<uint32_t>> outdir_copies;
  // Visits left to can_reach over this model.
  mutable uint64_t can_reach_budget = 20000000;
  // (owner reach, class) -> the section name an optional or default entry is told under.
  mutable std::map<std::pair<uint64_t, uint8_t>, std::string> section_name_cache;
};

// The reaches that hold the entry, ascending.
std::span<const uint32_t> owners_of(const ProgramModel& model, uint64_t entry);

struct EntryOwner {
  ReachClass reach_class = ReachClass::Unreached;
  bool found = false;
  uint64_t reach = 0;
};

// Walk limits of one model.
struct ModelLimits {
  uint64_t reach_entries = 8000000;       // all reaches together
  uint64_t dominator_visits = 400000000;  // all dominator work together
};

ProgramModel build_program_model(NsisHeader header, bool is_64bit, ModelLimits limits = {});

EntryOwner entry_owner(const ProgramModel& model, uint64_t entry);

// Where things go.
std::pair<std::string, std::string> installed_file_target(const ProgramModel& model, uint64_t entry,
                                                          uint32_t name, bool found,
                                                          uint64_t owner);
std::optional<std::vector<StringPart>> outdir_at(const ProgramModel& model, uint64_t entry,
                                                 bool found, uint64_t owner, uint32_t depth);
std::vector<StringPart> substitute_variable(const std::vector<StringPart>& parts, uint16_t index,
                                            const std::vector<StringPart>& replacement);
RenderContext make_render_context(const ProgramModel& model, std::optional<std::string> output_dir);

}  // namespace tarnsight::nsis
