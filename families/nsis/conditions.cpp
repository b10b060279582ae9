/*
 * Puts into words when a script entry runs and how sure that is, and turns known System::Call
 * texts into report changes. entry_condition takes the entry's owner and its reach class; for
 * conditional code it asks condition_text for the guarding entry, and a message box guard is
 * followed with can_reach to learn which answers lead to the entry. The model is passed as const,
 * yet its section name cache and reach budget change during these calls. Two threads must
 * therefore not use one model here without a lock, and once the budget is spent, later prompts are
 * worded less exactly.
 */
#include "families/nsis/conditions.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/nsis/script.h"
#include "model/build.h"

namespace tarnsight::nsis {

namespace {

// Bounds the work on one search: the entry that brings the count to this number is no longer
// expanded, so at most 200000 are.
constexpr size_t kVisitCap = 200001;
constexpr unsigned kCallerLevels = 8;

// Button ids in the order of the box type, the low four bits of its first parameter: type 3 gives
// 6, 7 and 2, which are Yes, No and Cancel. An unknown type gives an empty list, which callers
// must allow for.
std::span<const uint32_t> buttons_of(uint32_t type) {
  static constexpr uint32_t k0[] = {1}, k1[] = {1, 2}, k2[] = {3, 4, 5}, k3[] = {6, 7, 2},
                            k4[] = {6, 7}, k5[] = {4, 2}, k6[] = {2, 10, 11};
  switch (type) {
    case 0:
      return k0;
    case 1:
      return k1;
    case 2:
      return k2;
    case 3:
      return k3;
    case 4:
      return k4;
    case 5:
      return k5;
    case 6:
      return k6;
  }
  return {};
}

bool reach_calls(const ProgramModel& m, const CodeReach& r, const std::set<uint64_t>& targets) {
  for (uint32_t e : r.entries) {
    const ScriptEntry& x = m.header.entries[e];
    // Call targets are stored one higher than the entry: parameter 41 calls entry 40. Values below
    // 1 name no fixed entry and are passed over before the cast could wrap them.
    if (x.opcode == op::Call && x.params[0] >= 1 && targets.count(uint64_t(x.params[0]) - 1)) {
      return true;
    }
  }
  return false;
}

// The function whose code is the reach, if any.
const NsisFunction* function_of(const ProgramModel& m, uint64_t reach) {
  // Two lookups, from reach to function entry and from there to the function; null when either has
  // no match, as for a section's own code.
  auto it = m.function_of_reach.find(reach);
  if (it == m.function_of_reach.end()) return nullptr;
  auto f = m.functions.find(it->second);
  return f == m.functions.end() ? nullptr : &f->second;
}

// The section an optional or default entry belongs to: the section whose
// reach is the owner, or, for code in a function, the first section of the
// same class that calls it, directly or through up to eight levels of callers.
std::string find_section_name(const ProgramModel& m, uint64_t owner, ReachClass c) {
  for (const ModelSection& s : m.sections) {
    if (s.reach == owner) return s.name;
  }
  const NsisFunction* f = function_of(m, owner);
  if (!f) return {};
  // `level` holds the functions at the present distance from the owner. `seen` keeps each function
  // from being visited twice, so recursive calls cannot loop.
  std::set<uint64_t> level{f->entry}, seen{f->entry};
  // Depth 0 looks for sections that call the function itself, depth 8 for those behind eight
  // callers.
  for (unsigned depth = 0; depth <= kCallerLevels && !level.empty(); depth++) {
    for (const ModelSection& s : m.sections) {
      // The class must match because one function can be called from sections of several classes,
      // and the sentence must name one that fits it.
      if (m.classes[s.reach] == c && reach_calls(m, m.reaches[s.reach], level)) return s.name;
    }
    std::set<uint64_t> callers;
    for (const auto& [e, fn] : m.functions) {
      if (!seen.count(e) && reach_calls(m, m.reaches[fn.reach], level)) callers.insert(e);
    }
    seen.insert(callers.begin(), callers.end());
    level = std::move(callers);
  }
  return {};
}

// The search walks the calls of many reaches, so its answer is cached per owner and class, an
// empty name included.
std::string section_name_for(const ProgramModel& m, uint64_t owner, ReachClass c) {
  const auto key = std::pair(owner, static_cast<uint8_t>(c));
  auto it = m.section_name_cache.find(key);
  if (it == m.section_name_cache.end()) {
    it = m.section_name_cache.emplace(key, find_section_name(m, owner, c)).first;
  }
  return it->second;
}

std::string answer_sentence(const ProgramModel& m, uint64_t e, const CodeReach& reach, uint64_t g) {
  const ScriptEntry& box = m.header.entries[g];
  const uint32_t u0 = static_cast<uint32_t>(box.params[0]);
  const uint32_t u2 = static_cast<uint32_t>(box.params[2]);
  // The third parameter packs two answer ids: 0x00070006 gives 6 (Yes) and 7 (No), whose jumps are
  // the fourth and fifth parameters.
  const uint32_t type = u0 & 15, id1 = u2 & 0xFFFF, id2 = u2 >> 16;
  std::span<const ScriptEntry> entries = m.header.entries;
  std::vector<uint32_t> answers;
  const std::pair<uint32_t, int32_t> jumps[] = {{id1, box.params[3]}, {id2, box.params[4]}};
  for (auto [id, jump] : jumps) {
    // Id 0 marks an unused slot, and a negative jump has no fixed target to follow.
    if (id == 0 || jump < 0) continue;
    const uint64_t target = *jump_target(jump, g);
    // The box itself is avoided: a path that returns to it would depend on a second answer, not on
    // this one.
    if (can_reach(entries, reach.entries, target, e, g, &m.can_reach_budget)) {
      answers.push_back(id);
    }
  }
  const std::span<const uint32_t> buttons = buttons_of(type);
  // Buttons without a jump of their own go on at the next entry. For a Yes/No box where Yes jumps
  // away and the entry lies behind the box, this leaves "answers No".
  if (can_reach(entries, reach.entries, g + 1, e, g, &m.can_reach_budget)) {
    for (uint32_t b : buttons) {
      if (b != id1 && b != id2 && std::find(answers.begin(), answers.end(), b) == answers.end()) {
        answers.push_back(b);
      }
    }
  }
  std::string words = "answers";
  // Answers are named only when they narrow things down. If none was found, or every button leads
  // to the entry, the plain "answers" stays.
  if (!answers.empty() && !(!buttons.empty() && answers.size() == buttons.size())) {
    std::string names;
    for (uint32_t a : answers) {
      if (!names.empty()) names += " or ";
      names += messagebox_answer_name(a);
    }
    words = fmt::format("answers {}", names);
  }
  std::string silent;
  // The bits from 21 up hold the answer given in silent mode, 0 for none. A first parameter of
  // 0x00C00004 is a Yes/No box that silently answers 6, Yes.
  if (const uint32_t s = u0 >> 21; s != 0) {
    const bool runs = std::find(answers.begin(), answers.end(), s) != answers.end();
    silent = fmt::format(" (silent installs answer {}, so it {})", messagebox_answer_name(s),
                         runs ? "runs" : "is skipped");
  }
  const std::string prompt =
      truncate_chars(clean_display_text(render_nsis_string(m.header, box.params[1])), 140);
  return fmt::format("the user {} to the prompt '{}'{}", words, prompt, silent);
}

}  // namespace

// These are the Win32 dialog result ids; 8, 9 and other values give "?".
std::string_view messagebox_answer_name(uint32_t id) {
  switch (id) {
    case 1:
      return "OK";
    case 2:
      return "Cancel";
    case 3:
      return "Abort";
    case 4:
      return "Retry";
    case 5:
      return "Ignore";
    case 6:
      return "Yes";
    case 7:
      return "No";
    case 10:
      return "Try Again";
    case 11:
      return "Continue";
  }
  return "?";
}

// Depth-first search over successors. False means no path was found, which includes a spent budget
// or a reached visit cap, so it does not prove that there is none.
bool can_reach(std::span<const ScriptEntry> entries, std::span<const uint32_t> allowed,
               uint64_t start, uint64_t target, uint64_t avoid, uint64_t* budget) {
  if (budget && *budget == 0) return false;
  // Indexed by place in `allowed`, so memory follows the size of the reach rather than of the
  // whole script.
  std::vector<bool> visited(allowed.size(), false);
  size_t visited_count = 0;
  std::vector<uint64_t> stack{start};
  while (!stack.empty()) {
    if (budget) {
      if (*budget == 0) return false;
      --*budget;
    }
    const uint64_t e = stack.back();
    stack.pop_back();
    // Tested before `avoid` and `allowed`, so the target need not be an allowed entry, and a start
    // equal to the target is reached at once.
    if (e == target) return true;
    if (e == avoid) continue;
    // The binary search needs `allowed` in rising order. Its values are also used as indices into
    // `entries`, so they must lie within it.
    auto it = std::lower_bound(allowed.begin(), allowed.end(), e,
                               [](uint32_t v, uint64_t x) { return v < x; });
    if (it == allowed.end() || *it != e) continue;
    const size_t at = static_cast<size_t>(it - allowed.begin());
    if (visited[at]) continue;
    visited[at] = true;
    if (++visited_count >= kVisitCap) continue;
    const Successors su = instruction_successors(entries[e], e);
    if (su.kind != Successors::Kind::Targets) continue;
    for (uint64_t t : su.list()) stack.push_back(t);
  }
  return false;
}

std::optional<std::string> condition_text(const ProgramModel& m, uint64_t entry,
                                          const EntryOwner& owner) {
  if (!owner.found || owner.reach >= m.reaches.size()) return std::nullopt;
  const CodeReach& reach = m.reaches[owner.reach];
  const auto at = reach_position(reach, entry);
  // An entry without a guard runs whenever its owner does, so there is no branch to describe.
  if (!at || reach.guard[*at] == kNoGuard) return std::nullopt;
  const uint64_t g = reach.guard[*at];
  const ScriptEntry& x = m.header.entries[g];
  auto rendered = [&](size_t cut) {
    return truncate_chars(render_instruction(m.header, g, m.names), cut);
  };
  // Only a message box is followed to its branches; the other guards are told by showing the
  // instruction, cut to a length that fits a sentence.
  switch (x.opcode) {
    case op::IfFileExists:
      return fmt::format("a file check passes: IfFileExists {}",
                         quote_for_script(render_nsis_string(m.header, x.params[0])));
    case op::IfFlag:
      return fmt::format("a flag check passes: {}", rendered(120));
    case op::MessageBox:
      return answer_sentence(m, entry, reach, g);
    case op::StrCmp:
      return fmt::format("a string check passes: {}", rendered(160));
    case op::IntCmp:
      return fmt::format("a number check passes: {}", rendered(160));
  }
  return fmt::format("a run-time check passes ({})", rendered(120));
}

EntryCondition entry_condition(const ProgramModel& m, uint64_t entry) {
  const EntryOwner o = entry_owner(m, entry);
  EntryCondition c;
  // The labels are indexed by reach, which has a meaning only when an owner was found.
  c.owner_label = o.found ? m.owner_labels[o.reach] : "unreferenced code";
  switch (o.reach_class) {
    case ReachClass::Always:
      c.certainty = Certainty::Certain;
      break;
    case ReachClass::Default:
      c.certainty = Certainty::Certain;
      c.text = fmt::format("Section '{}' is selected by default; the user can untick it",
                           section_name_for(m, o.reach, o.reach_class));
      break;
    case ReachClass::Interactive:
      c.certainty = Certainty::Likely;
      c.text = fmt::format("Runs from {} (interactive installs only)", c.owner_label);
      break;
    case ReachClass::Optional:
      c.certainty = Certainty::Likely;
      c.text = fmt::format("Only if the optional section '{}' is ticked (off by default)",
                           section_name_for(m, o.reach, o.reach_class));
      break;
    case ReachClass::Unreached:
      c.certainty = Certainty::CantTell;
      c.text = "Code no install path reaches";
      break;
    case ReachClass::Conditional: {
      c.certainty = Certainty::Likely;
      // The most exact wording wins: first the guarding branch, then the callback whose function
      // holds the code, and last just the owner's label.
      if (auto w = condition_text(m, entry, o)) {
        c.text = fmt::format("Only if {}", *w);
        break;
      }
      if (const NsisFunction* f = function_of(m, o.reach)) {
        const bool callback = std::any_of(f->refs.begin(), f->refs.end(), [](const FunctionRef& r) {
          return r.kind == FunctionRef::Kind::Callback;
        });
        if (callback) c.text = fmt::format("Only when {} runs", f->name);
      }
      if (!c.text) c.text = fmt::format("Conditional code path in {}", c.owner_label);
      break;
    }
  }
  return c;
}

void classify_system_call(Report& report, const ProgramModel& m, uint64_t entry,
                          std::string_view text, const std::map<uint64_t, std::string>& names,
                          std::string_view label) {
  // Lower case makes the matching independent of case; the target shown in the report keeps the
  // original spelling.
  const std::string l = ascii_lower_copy(text);
  ChangeCategory category;
  const char* what;
  // The first match decides, so a text naming both a service and a download counts as a service.
  // The program-starting names must follow "::", the separator behind the module, so
  // "kernel32::CreateProcess" matches but a bare "CreateProcess" does not.
  if (l.find("createservice") != std::string::npos) {
    category = ChangeCategory::Service;
    what = "creates a Windows service (System::Call CreateService)";
  } else if (l.find("urldownloadtofile") != std::string::npos) {
    category = ChangeCategory::Downloads;
    what = "downloads a file (System::Call URLDownloadToFile)";
  } else if (l.find("::createprocess") != std::string::npos ||
             l.find("::winexec") != std::string::npos ||
             l.find("::shellexecute") != std::string::npos) {
    category = ChangeCategory::RunsCode;
    what = "starts a program (System::Call)";
  } else {
    return;
  }
  const EntryCondition c = entry_condition(m, entry);
  // A match in the text does not prove what the call does at run time, so even an entry that is
  // certain to run gives at most Likely.
  Change change = change_new(
      category, c.certainty == Certainty::CantTell ? Certainty::CantTell : Certainty::Likely,
      fmt::format("Win32 API call {}", what));
  change.target = truncate_chars(text, 400);
  change.condition = c.text;
  report_push_change(report, change_with_evidence(std::move(change),
                                                  entry_evidence(m.header, entry, names, label)));
}

Evidence entry_evidence(const NsisHeader& h, uint64_t entry,
                        const std::map<uint64_t, std::string>& names, std::string_view label) {
  Evidence e = evidence_from_owned(fmt::format("NSIS script entry {} ({})", entry, label));
  e.raw = truncate_chars(render_instruction(h, entry, names), 600);
  return e;
}

}  // namespace tarnsight::nsis
