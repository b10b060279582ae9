/*
 * Turns a decoded NSIS header into a ProgramModel: which script entries each section and function
 * can reach, how likely each is to run, and which files end up where. build_program_model drives
 * the work, and its order matters: sections take the first reach slots, functions are then
 * discovered from callbacks, page hooks and Call targets, and names, owners and classes are
 * derived from those reaches. Each walk follows instruction_successors and ends in a dominator
 * pass whose always flags decide whether a class is passed on in full or lowered to Conditional.
 * The model's walks share one ReachScratch, so they also share its dominator budget.
 */
#include "families/nsis/program.h"

#include <fmt/format.h>

#include <algorithm>

#include "families/nsis/archive.h"

namespace tarnsight::nsis {

namespace {

// Entries found once a walk holds this many are still recorded but not expanded; targets left
// unvisited that way become edges to the exit node.
constexpr size_t kWalkCap = 200001;
constexpr unsigned kDominatorPasses = 1000;
constexpr uint64_t kMaxRoots = 100000;
// One counter runs through the root loop and the pending-call loop, so this bounds the total of
// both, repeated roots included.
constexpr uint64_t kMaxFunctions = 200000;
constexpr unsigned kPropagationPasses = 64;
constexpr uint64_t kMaxPages = 256;
// Paths of installed files kept in all, in bytes: a hostile header can hold a
// million File instructions that each name a 64 Ki-character path.
constexpr uint64_t kInstalledPathBudget = uint64_t{64} << 20;
constexpr uint32_t kUndef = 0xFFFFFFFF;

// The position is the callback number passed to header_field, so the order is fixed. ref_class
// compares against these exact spellings.
constexpr const char* kCallbacks[10] = {
    ".onInit",   ".onInstSuccess",      ".onInstFailed",    ".onUserAbort", ".onGUIInit",
    ".onGUIEnd", ".onMouseOverSection", ".onVerifyInstDir", ".onSelChange", ".onRebootFailed"};

// A substituted string keeps its variables once it would grow past this many
// parts or text bytes: a folder can name $OUTDIR many times over, and each
// level of substitution multiplies.
constexpr size_t kMaxSubstitutedParts = 4096;
constexpr size_t kMaxSubstitutedText = 262144;
// Variable 31 is where a script keeps a copy of the old $OUTDIR before it sets a new one, so
// outdir_at has to resolve it through the preceding StrCpy.
constexpr uint16_t kVarInstDir = 21, kVarOutDir = 22, kVarUnderOutDir = 31;

std::string_view page_type_word(uint32_t type) {
  static constexpr const char* kWords[] = {
      "license",           "components", "directory", "install progress",
      "uninstall confirm", "finish",     "custom"};
  return type < 7 ? kWords[type] : "page";
}

// The class a function earns from one reference alone. A plain call earns nothing here, because a
// called function takes its class from its callers during propagation.
ReachClass ref_class(const FunctionRef& r) {
  switch (r.kind) {
    case FunctionRef::Kind::Called:
      return ReachClass::Unreached;
    case FunctionRef::Kind::Page:
      return ReachClass::Interactive;
    case FunctionRef::Kind::Callback:
      break;
  }
  if (r.callback == ".onInit" || r.callback == ".onInstSuccess") return ReachClass::Always;
  if (r.callback == ".onUserAbort" || r.callback == ".onInstFailed" ||
      r.callback == ".onRebootFailed") {
    return ReachClass::Conditional;
  }
  return ReachClass::Interactive;
}

// Keeps a function's reference list free of duplicates. Called references carry no detail, so two
// of them are equal and repeated calls add just one.
bool same_ref(const FunctionRef& a, const FunctionRef& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FunctionRef::Kind::Callback:
      return a.callback == b.callback;
    case FunctionRef::Kind::Page:
      return a.page_type == b.page_type && a.page_index == b.page_index && a.which == b.which;
    case FunctionRef::Kind::Called:
      return true;
  }
  return false;
}

// The largest value of a sorted list below `bound`.
std::optional<uint32_t> last_below(const std::vector<uint32_t>& sorted, uint64_t bound) {
  // The bound is strict: for 3, 8, 12 and bound 8 the result is 3, so an entry never finds itself.
  // The comparison is done in 64 bits, so a large bound isn't truncated.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), bound,
                             [](uint32_t v, uint64_t b) { return v < b; });
  if (it == sorted.begin()) return std::nullopt;
  return *(it - 1);
}

bool has_var(const std::vector<StringPart>& parts, uint16_t index) {
  return std::any_of(parts.begin(), parts.end(), [&](const StringPart& p) {
    return p.kind == StringPart::Kind::Var && p.value == index;
  });
}

// Whether a string offset names a string inside the table.
bool offset_in_table(const NsisHeader& h, int32_t offset) {
  // Negative offsets refer to language strings rather than to positions in the table, so the bound
  // doesn't apply to them.
  if (offset < 0) return true;
  // Offsets count characters, so in a UTF-16 table offset 100 is byte 200.
  const uint64_t position = uint64_t(offset) * (h.utf16 ? 2 : 1);
  return position < h.string_table().size();
}

StringPart var_part(uint16_t index) {
  StringPart p;
  p.kind = StringPart::Kind::Var;
  p.value = index;
  return p;
}

// Immediate dominators over the reach's graph, then the always flags and the
// guards. Gives up (no always, no guards) when the shared budget runs out.
void dominators(CodeReach& r, const std::vector<uint32_t>& eb, const std::vector<uint32_t>& ev,
                uint32_t s0, ReachScratch& s) {
  // Nodes 0 to n-1 are positions in r.entries and node n is the virtual exit. The exit has no row
  // in eb, so degree must answer 0 for it without reading eb.
  const uint32_t n = static_cast<uint32_t>(r.entries.size());
  const uint32_t total = n + 1;
  auto degree = [&](uint32_t v) { return v < n ? eb[v + 1] - eb[v] : 0u; };

  // Predecessors, each listed once per node, in node order.
  std::vector<uint32_t> pb(total + 1, 0), last(total, kUndef);
  // Counting goes into pb[k + 1] so that the running sum turns pb[k] into the start of k's slice
  // of pv. The last array drops repeats, such as a branch whose targets both lie outside the reach
  // and so both become the exit.
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t i = eb[j]; i < eb[j + 1]; i++) {
      const uint32_t k = ev[i];
      if (last[k] != j) {
        last[k] = j;
        pb[k + 1]++;
      }
    }
  }
  for (uint32_t k = 0; k < total; k++) pb[k + 1] += pb[k];
  std::vector<uint32_t> pv(pb[total]);
  std::vector<uint32_t> fill(pb.begin(), pb.end() - 1);
  // The fill pass must start from a clean slate: a node with a single predecessor would still have
  // it recorded here and would be skipped.
  std::fill(last.begin(), last.end(), kUndef);
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t i = eb[j]; i < eb[j + 1]; i++) {
      const uint32_t k = ev[i];
      if (last[k] != j) {
        last[k] = j;
        pv[fill[k]++] = j;
      }
    }
  }

  // Postorder from the start.
  std::vector<uint32_t> po(total, kUndef), order;
  order.reserve(total);
  std::vector<uint8_t> marked(total, 0);
  std::vector<std::pair<uint32_t, uint32_t>> stack;
  stack.emplace_back(s0, 0);
  marked[s0] = 1;
  while (!stack.empty()) {
    auto& [v, i] = stack.back();
    if (i < degree(v)) {
      const uint32_t w = ev[eb[v] + i];
      // The index has to advance before emplace_back, which may reallocate the stack and leave v
      // and i dangling.
      i++;
      if (!marked[w]) {
        marked[w] = 1;
        stack.emplace_back(w, 0);
      }
    } else {
      po[v] = static_cast<uint32_t>(order.size());
      order.push_back(v);
      stack.pop_back();
    }
  }

  std::vector<uint32_t> idom(total, kUndef);
  // The start is its own dominator, which gives every climb along idom a place to stop.
  idom[s0] = s0;
  bool failed = false;
  // Visits add up in the scratch across walks, so once the budget is exceeded, later walks using
  // the same scratch give up here too.
  auto spend = [&](uint64_t k) {
    s.dominator_visits += k;
    if (s.dominator_visits > s.dominator_budget) failed = true;
    return !failed;
  };
  // Finds the nearest common dominator by climbing from whichever node has the lower postorder
  // number, as numbers grow towards the start. In a diamond 0 to 1 and 2, both to 3, the postorder
  // numbers are 3 for 0, 1 for 1 and 2 for 2, so intersect(2, 1) moves b to 0, then a to 0, and
  // returns 0.
  auto intersect = [&](uint32_t a, uint32_t b) {
    while (a != b && !failed) {
      while (po[a] < po[b] && spend(1)) a = idom[a];
      while (po[b] < po[a] && spend(1)) b = idom[b];
    }
    return a;
  };
  // Reverse postorder handles a node after at least one of its predecessors. Backward jumps can
  // still change an earlier result, hence the repeated passes until nothing moves.
  for (unsigned pass = 0; pass < kDominatorPasses && !failed; pass++) {
    bool changed = false;
    for (auto it = order.rbegin(); it != order.rend() && !failed; ++it) {
      const uint32_t v = *it;
      if (v == s0 || !spend(1)) continue;
      uint32_t nd = kUndef;
      for (uint32_t i = pb[v]; i < pb[v + 1]; i++) {
        const uint32_t p = pv[i];
        // A predecessor without a dominator yet, typically the far end of a backward jump, is left
        // out now and taken into account in the next pass.
        if (idom[p] == kUndef) continue;
        nd = nd == kUndef ? p : intersect(p, nd);
      }
      if (nd != kUndef && nd != idom[v]) {
        idom[v] = nd;
        changed = true;
      }
    }
    if (!changed) break;
  }
  if (failed) return;

  // A node that dominates the exit lies on every path that returns, so it is marked always. Paths
  // ending in Abort or Quit have no edge to the exit and don't weaken this: the code after a test
  // that may abort still counts as always. If the exit can't be reached, nothing is marked, not
  // even the start.
  if (idom[n] != kUndef) {
    uint32_t v = idom[n];
    for (uint32_t steps = 0; steps <= total; steps++) {
      if (v < n) r.always[v] = true;
      if (v == s0) break;
      v = idom[v];
    }
  }

  // near[v]: the first branching node on the dominator chain from v up, the
  // start included; the guard of l is near[idom(l)].
  constexpr uint32_t kUnknown = kUndef - 1;
  std::vector<uint32_t> near(total, kUnknown);
  std::vector<uint32_t> chain;
  // Climbs the dominator chain until it meets a branching node or a stored answer, then stores the
  // result for each node passed, which keeps long straight runs from being climbed again. With 0
  // branching and leading on through 1 and 2 to 3, resolving 2 passes 2 and 1, stops at 0 and
  // records 0 for both.
  auto resolve = [&](uint32_t v0) {
    chain.clear();
    uint32_t v = v0, result = kNoGuard;
    for (uint32_t steps = 0;; steps++) {
      if (steps > total || v == kUndef) {
        result = kNoGuard;
        break;
      }
      if (near[v] != kUnknown) {
        result = near[v];
        break;
      }
      // This test comes before the one for the start, so a start that branches can itself be a
      // guard.
      if (v != n && degree(v) > 1) {
        result = v;
        break;
      }
      if (v == s0) {
        result = kNoGuard;
        break;
      }
      chain.push_back(v);
      v = idom[v];
    }
    for (uint32_t c : chain) near[c] = result;
    if (near[v0] == kUnknown) near[v0] = result;
    return result;
  };
  for (uint32_t l = 0; l < n; l++) {
    if (r.always[l] || l == s0 || idom[l] == kUndef) continue;
    const uint32_t g = resolve(idom[l]);
    // g is a node position; the guard is stored as a script entry number.
    if (g != kNoGuard) r.guard[l] = r.entries[g];
  }
}

}  // namespace

// The words follow the numeric order of ReachClass. That order also ranks the classes, because
// max, min and > are applied to them elsewhere in this code.
std::string_view reach_class_word(ReachClass c) {
  static constexpr const char* kWords[] = {"unreached",   "optional", "conditional",
                                           "interactive", "default",  "always"};
  const auto i = static_cast<size_t>(c);
  return i < 6 ? kWords[i] : "unreached";
}

// Stored jump values are one-based, with 0 meaning fall through: at index 7, value 0 gives 8 and
// value 5 gives 4. A negative value is resolved at run time, so there is no target to return.
std::optional<uint64_t> jump_target(int32_t value, uint64_t index) {
  if (value < 0) return std::nullopt;
  if (value == 0) return index + 1;
  return uint64_t(value) - 1;
}

Successors instruction_successors(const ScriptEntry& e, uint64_t i) {
  Successors s;
  const auto& p = e.params;
  // Equal targets are merged. A StrCmp at 10 with jumps 0 and 12 leads to 11 both ways, so it gets
  // one successor and isn't taken for a branch by the dominator code.
  auto add = [&](uint64_t t) {
    for (uint8_t k = 0; k < s.count; k++) {
      if (s.targets[k] == t) return;
    }
    s.targets[s.count++] = t;
  };
  // One negative value makes the whole instruction dynamic, and no partial list is kept. Checking
  // all values first also guarantees that jump_target returns a value in the second loop.
  auto jumps = [&](std::initializer_list<int32_t> values) {
    for (int32_t v : values) {
      if (v < 0) {
        s.kind = Successors::Kind::Dynamic;
        s.count = 0;
        return;
      }
    }
    for (int32_t v : values) add(*jump_target(v, i));
  };
  switch (e.opcode) {
    case op::Return:
      s.kind = Successors::Kind::Return;
      return s;
    case op::Abort:
    case op::Quit:
      // Stop differs from Return in that no edge to the exit is made, since the script doesn't
      // carry on after it.
      s.kind = Successors::Kind::Stop;
      return s;
    case op::Goto:
      jumps({p[0]});
      return s;
    case op::IfFileExists:
    case op::IsWindow:
      jumps({p[1], p[2]});
      return s;
    case op::IfFlag:
      jumps({p[0], p[1]});
      return s;
    case op::MessageBox: {
      // Two button answers are packed into p[2], the first in the low 16 bits and the second in
      // the high 16, with zero for unused. For 0x70006 the answers are 6 and 7, so both p[3] and
      // p[4] count. The unsigned cast keeps a set top bit from making the comparison negative.
      const uint32_t answers = static_cast<uint32_t>(p[2]);
      const bool first = (answers & 0xFFFF) != 0, second = answers >= 0x10000;
      if ((first && p[3] < 0) || (second && p[4] < 0)) {
        s.kind = Successors::Kind::Dynamic;
        return s;
      }
      // An answer that matches neither button falls through, so the next entry is a successor in
      // addition to the jumps.
      add(i + 1);
      if (first) add(*jump_target(p[3], i));
      if (second) add(*jump_target(p[4], i));
      return s;
    }
    case op::StrCmp:
      jumps({p[2], p[3]});
      return s;
    case op::IntCmp:
      jumps({p[2], p[3], p[4]});
      return s;
    default:
      // Call lands here as well: a walk steps over it, and the callee gets a reach of its own in
      // build_program_model.
      add(i + 1);
      return s;
  }
}

CodeReach reachable_entries(std::span<const ScriptEntry> entries, uint64_t start,
                            std::optional<std::pair<uint64_t, uint64_t>> range) {
  ReachScratch scratch;
  return reachable_entries(entries, start, range, scratch);
}

// Collects the entries reachable from start, sorts them, then builds a graph over them for the
// dominator pass. The range is half open, and a jump that leaves it counts as leaving the code. A
// start outside the range or the script gives an empty reach with no flags.
CodeReach reachable_entries(std::span<const ScriptEntry> entries, uint64_t start,
                            std::optional<std::pair<uint64_t, uint64_t>> range, ReachScratch& s) {
  const uint64_t count = entries.size();
  CodeReach r;
  r.start = start;
  // An entry is visited when its stamp equals the current epoch, so a new walk only bumps the
  // epoch instead of clearing arrays as long as the script. Growing resets both arrays and the
  // epoch together.
  if (s.stamp.size() < count) {
    s.stamp.assign(count, 0);
    s.node.assign(count, 0);
    s.epoch = 0;
  }
  // When the epoch wraps to 0, old stamps could match again, so they are cleared and counting
  // restarts at 1.
  if (++s.epoch == 0) {
    std::fill(s.stamp.begin(), s.stamp.end(), 0);
    s.epoch = 1;
  }
  auto usable = [&](uint64_t e) {
    return e < count && (!range || (e >= range->first && e < range->second));
  };
  auto known = [&](uint64_t e) { return e < count && s.stamp[e] == s.epoch; };

  std::vector<uint64_t> stack{start};
  while (!stack.empty()) {
    const uint64_t e = stack.back();
    stack.pop_back();
    // The same target can be pushed by several instructions before it is first taken, so the
    // visited test belongs here.
    if (!usable(e) || known(e)) continue;
    s.stamp[e] = s.epoch;
    r.entries.push_back(static_cast<uint32_t>(e));
    if (r.entries.size() >= kWalkCap) continue;
    const Successors su = instruction_successors(entries[e], e);
    if (su.kind == Successors::Kind::Targets) {
      for (uint64_t t : su.list()) stack.push_back(t);
    } else if (su.kind == Successors::Kind::Dynamic) {
      r.dynamic_jump = true;
    }
  }
  // Sorting makes node order equal entry order; reach_position and last_below both search these
  // lists on that assumption.
  std::sort(r.entries.begin(), r.entries.end());
  const uint32_t n = static_cast<uint32_t>(r.entries.size());
  r.always.assign(n, false);
  r.guard.assign(n, kNoGuard);
  if (n == 0) return r;
  for (uint32_t j = 0; j < n; j++) s.node[r.entries[j]] = j;

  // Edges; node n is the exit.
  std::vector<uint32_t> eb(n + 1, 0), ev;
  ev.reserve(n + n / 2);
  for (uint32_t j = 0; j < n; j++) {
    const uint64_t e = r.entries[j];
    const Successors su = instruction_successors(entries[e], e);
    switch (su.kind) {
      case Successors::Kind::Targets:
        // Targets outside the reach become the exit. For a section covering 10 up to but not
        // including 15, falling through from entry 14 is how it ends.
        for (uint64_t t : su.list()) ev.push_back(known(t) ? s.node[t] : n);
        break;
      case Successors::Kind::Return:
      case Successors::Kind::Dynamic:
        // A dynamic jump may go anywhere, so it is treated as a way out.
        ev.push_back(n);
        break;
      case Successors::Kind::Stop:
        break;
    }
    eb[j + 1] = static_cast<uint32_t>(ev.size());
  }
  // A non-empty reach always contains start, as it is the first entry taken, so its node number is
  // valid here.
  dominators(r, eb, ev, s.node[start], s);
  return r;
}

std::optional<size_t> reach_position(const CodeReach& reach, uint64_t entry) {
  auto it = std::lower_bound(reach.entries.begin(), reach.entries.end(), entry,
                             [](uint32_t v, uint64_t e) { return v < e; });
  if (it == reach.entries.end() || *it != entry) return std::nullopt;
  return static_cast<size_t>(it - reach.entries.begin());
}

bool always_in_reach(const CodeReach& reach, uint64_t entry) {
  auto at = reach_position(reach, entry);
  return at && reach.always[*at];
}

// The owners of entry e are the slice of owner_list from owner_start[e] to owner_start[e + 1], in
// ascending reach order. Entries past the end, and every entry before the owner tables are built,
// yield an empty span.
std::span<const uint32_t> owners_of(const ProgramModel& m, uint64_t entry) {
  if (entry + 1 >= m.owner_start.size()) return {};
  return std::span<const uint32_t>(m.owner_list)
      .subspan(m.owner_start[entry], m.owner_start[entry + 1] - m.owner_start[entry]);
}

// Picks the reach with the strongest claim on an entry. A class above Conditional drops to
// Conditional when the entry isn't on every returning path of that reach, so code behind a file
// test in an Always section counts as Conditional. Ties keep the lowest reach, which puts sections
// ahead of functions.
EntryOwner entry_owner(const ProgramModel& m, uint64_t entry) {
  EntryOwner best;
  for (uint32_t r : owners_of(m, entry)) {
    ReachClass c = m.classes[r];
    if (c > ReachClass::Conditional && !always_in_reach(m.reaches[r], entry)) {
      c = ReachClass::Conditional;
    }
    if (!best.found || c > best.reach_class) best = {c, true, r};
  }
  return best;
}

ProgramModel build_program_model(NsisHeader header, bool is_64bit, ModelLimits limits) {
  ProgramModel m;
  m.header = std::move(header);
  // h and entries refer into m.header, so the header has to be moved into the model before they
  // are taken.
  const NsisHeader& h = m.header;
  const std::vector<ScriptEntry>& entries = h.entries;
  const uint64_t count = entries.size();
  ReachScratch scratch;
  scratch.dominator_budget = limits.dominator_visits;
  uint64_t reach_total = 0;
  // The budget is checked before a walk and not during it, so the last walk may overshoot it by
  // its own size.
  auto budget_left = [&] { return reach_total < limits.reach_entries; };
  auto empty_reach = [&] {
    CodeReach r;
    r.start = count;
    return r;
  };
  auto walk = [&](uint64_t start, std::optional<std::pair<uint64_t, uint64_t>> range) {
    CodeReach r = reachable_entries(entries, start, range, scratch);
    reach_total += r.entries.size();
    return r;
  };

  // 1. Sections.
  for (size_t i = 0; i < h.sections.size(); i++) {
    const SectionRecord& rec = h.sections[i];
    ModelSection sec;
    sec.name = render_nsis_string(h, static_cast<int32_t>(rec.name));
    sec.index = i;
    // Both fields are read as signed, so negative values become 0 rather than huge. The end is
    // clamped to the script: first 90 with 20 entries in a script of 100 gives 90 to 100.
    const int64_t first = static_cast<int32_t>(rec.first_entry);
    const int64_t n = static_cast<int32_t>(rec.entry_count);
    sec.start = uint64_t(std::max<int64_t>(first, 0));
    sec.end = std::min<uint64_t>(count, sec.start + uint64_t(std::max<int64_t>(n, 0)));
    // This holds because the loop pushes exactly one reach per section, an empty one if need be,
    // before functions add theirs. outdir_at relies on it to tell sections from functions.
    sec.reach = i;
    sec.flags = rec.flags;
    sec.size_kb = rec.size_kb;
    if (n > 0 && sec.start < count && budget_left()) {
      m.reaches.push_back(walk(sec.start, std::pair(sec.start, sec.end)));
    } else {
      m.reaches.push_back(empty_reach());
    }
    m.owner_labels.push_back(
        fmt::format("section '{}'", sec.name.empty() ? fmt::format("#{}", i) : sec.name));
    m.sections.push_back(std::move(sec));
  }

  // 2. Roots: callbacks, then page functions; taken from the top.
  std::vector<std::pair<uint64_t, FunctionRef>> roots;
  for (unsigned c = 0; c < 10; c++) {
    auto v = header_field(h, HeaderField::Callback, c);
    if (!v) continue;
    const int32_t e = static_cast<int32_t>(*v);
    // A callback the script doesn't define is stored as a negative number. Callback and page
    // values are plain entry indexes, unlike the one-based parameter of Call.
    if (e < 0 || uint64_t(e) >= count) continue;
    FunctionRef ref;
    ref.kind = FunctionRef::Kind::Callback;
    ref.callback = kCallbacks[c];
    roots.emplace_back(uint64_t(e), std::move(ref));
  }
  const BlockDescriptor pages = h.blocks[kPages];
  for (uint64_t i = 0; i < std::min<uint64_t>(pages.count, kMaxPages); i++) {
    // Page records are 64 bytes apart, so page 2 starts 128 bytes into the block. A record that
    // would run past the header ends the loop.
    const uint64_t at = uint64_t(pages.offset) + 64 * i;
    if (at + 64 > h.bytes.size()) break;
    const uint32_t type = le_u32_at(h.bytes, at + 4);
    // Remembered for the section classes below: without a components page, the user has no chance
    // to deselect a section.
    if (type == 1) m.has_components_page = true;
    const std::pair<const char*, unsigned> fields[] = {{"pre", 8}, {"show", 12}, {"leave", 16}};
    for (auto [which, off] : fields) {
      const int32_t v = static_cast<int32_t>(le_u32_at(h.bytes, at + off));
      if (v < 0 || uint64_t(v) >= count) continue;
      FunctionRef ref;
      ref.kind = FunctionRef::Kind::Page;
      ref.page_type = type;
      ref.page_index = i;
      ref.which = which;
      roots.emplace_back(uint64_t(v), std::move(ref));
    }
  }

  // Walks a function without a range, because only its first entry is known, and hands each fixed
  // call target to on_call as a zero-based index. Callers check that the function is new
  // beforehand, since emplace wouldn't replace an existing one but a reach would still be added.
  auto add_function = [&](uint64_t e, FunctionRef ref, auto&& on_call) {
    CodeReach r = walk(e, std::nullopt);
    for (uint32_t x : r.entries) {
      const ScriptEntry& c = entries[x];
      if (c.opcode != op::Call) continue;
      // Call parameters are one-based, so 41 calls entry 40. Zero or less names no fixed function
      // and only sets the dynamic flag.
      if (c.params[0] <= 0) {
        m.dynamic_call = true;
      } else if (uint64_t(c.params[0]) - 1 < count) {
        on_call(uint64_t(c.params[0]) - 1);
      }
    }
    NsisFunction f;
    f.refs.push_back(std::move(ref));
    f.entry = e;
    f.reach = m.reaches.size();
    const uint64_t reach = f.reach;
    m.reaches.push_back(std::move(r));
    // Labels stay parallel to reaches; this one is filled in once the functions are named.
    m.owner_labels.emplace_back();
    if (m.functions.emplace(e, std::move(f)).second) m.function_of_reach.emplace(reach, e);
  };

  // 3. Functions from roots.
  uint64_t counter = 0;
  while (!roots.empty()) {
    auto root = std::move(roots.back());
    roots.pop_back();
    const auto e = root.first;
    auto& ref = root.second;  // not a binding: the lambda below captures it
    if (++counter > kMaxRoots) break;
    // A function already known isn't walked again but still gains the reference, which can raise
    // its class or give it a better name.
    if (auto it = m.functions.find(e); it != m.functions.end()) {
      auto& refs = it->second.refs;
      if (std::none_of(refs.begin(), refs.end(),
                       [&](const FunctionRef& x) { return same_ref(x, ref); })) {
        refs.push_back(std::move(ref));
      }
      continue;
    }
    if (!budget_left()) break;
    add_function(e, std::move(ref), [&](uint64_t t) {
      FunctionRef called;
      roots.emplace_back(t, std::move(called));
    });
  }
  roots.clear();

  // 4. Calls from sections.
  std::vector<uint64_t> pending;
  // Targets are queued rather than added on the spot, because add_function appends to m.reaches
  // and could move the very list being iterated.
  for (const ModelSection& sec : m.sections) {
    for (uint32_t x : m.reaches[sec.reach].entries) {
      const ScriptEntry& c = entries[x];
      if (c.opcode != op::Call) continue;
      if (c.params[0] <= 0) {
        m.dynamic_call = true;
      } else if (uint64_t t = uint64_t(c.params[0]) - 1; t < count && !m.functions.count(t)) {
        pending.push_back(t);
      }
    }
  }

  // 5. Functions from pending calls.
  while (!pending.empty()) {
    const uint64_t e = pending.back();
    pending.pop_back();
    // The same target can be queued more than once, so it is checked again when taken.
    if (m.functions.count(e)) continue;
    if (++counter > kMaxFunctions || !budget_left()) break;
    add_function(e, FunctionRef{}, [&](uint64_t t) {
      if (!m.functions.count(t)) pending.push_back(t);
    });
  }

  // 6. Function names.
  for (auto& [e, f] : m.functions) {
    // The first callback or page reference gives the name, even if a plain call was recorded
    // earlier. The leave function of page 2 with type 3 becomes page2_install_progress_leave.
    const FunctionRef* named = nullptr;
    for (const FunctionRef& r : f.refs) {
      if (r.kind != FunctionRef::Kind::Called) {
        named = &r;
        break;
      }
    }
    if (named && named->kind == FunctionRef::Kind::Callback) {
      f.name = named->callback;
    } else if (named) {
      std::string word(page_type_word(named->page_type));
      std::replace(word.begin(), word.end(), ' ', '_');
      f.name = fmt::format("page{}_{}_{}", named->page_index, word, named->which);
    } else {
      f.name = fmt::format("func_{}", e);
    }
    m.owner_labels[f.reach] = fmt::format("function {}", f.name);
    m.names[e] = f.name;
  }

  // 7. Section names.
  for (const ModelSection& sec : m.sections) {
    // emplace keeps an existing name, so a function wins over a section at the same entry, and
    // both win over the jump labels added next.
    m.names.emplace(sec.start, fmt::format("section_{}", sec.index));
  }

  // 8. Jump labels.
  for (uint64_t i = 0; i < count; i++) {
    const Successors su = instruction_successors(entries[i], i);
    if (su.kind != Successors::Kind::Targets) continue;
    for (uint64_t t : su.list()) {
      // A target that is simply the next entry needs no label.
      if (t != i + 1 && !m.names.count(t)) m.names.emplace(t, fmt::format("label_{}", t));
    }
  }

  // 9. Owners.
  m.owner_start.assign(count + 1, 0);
  for (const CodeReach& r : m.reaches) {
    for (uint32_t e : r.entries) m.owner_start[e + 1]++;
  }
  for (uint64_t e = 0; e < count; e++) m.owner_start[e + 1] += m.owner_start[e];
  m.owner_list.resize(m.owner_start[count]);
  {
    std::vector<uint32_t> fill(m.owner_start.begin(), m.owner_start.end() - 1);
    for (uint32_t r = 0; r < m.reaches.size(); r++) {
      for (uint32_t e : m.reaches[r].entries) m.owner_list[fill[e]++] = r;
    }
  }

  // 10. Classes.
  m.classes.assign(m.reaches.size(), ReachClass::Unreached);
  for (const ModelSection& sec : m.sections) {
    // Flags 2 and 4 mark the start and end of a section group, which have no code of their own to
    // classify.
    if (sec.flags & (2 | 4)) continue;
    ReachClass c;
    // Bit 1 is selected and bit 16 is read-only. A selected section that the user could untick is
    // Default; one that is read-only, unnamed, hidden by a leading '-' or has no components page
    // is Always. Flags 17 therefore give Always even for a visible name.
    if (!(sec.flags & 1)) {
      c = ReachClass::Optional;
    } else if (!(sec.flags & 16) && !sec.name.empty() && sec.name.front() != '-' &&
               m.has_components_page) {
      c = ReachClass::Default;
    } else {
      c = ReachClass::Always;
    }
    m.classes[sec.reach] = c;
  }
  for (const auto& [e, f] : m.functions) {
    for (const FunctionRef& r : f.refs) {
      m.classes[f.reach] = std::max(m.classes[f.reach], ref_class(r));
    }
  }

  // 11. Propagation over calls.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> calls(m.reaches.size());
  for (uint32_t r = 0; r < m.reaches.size(); r++) {
    const CodeReach& reach = m.reaches[r];
    for (uint32_t j = 0; j < reach.entries.size(); j++) {
      const ScriptEntry& c = entries[reach.entries[j]];
      if (c.opcode != op::Call || c.params[0] < 1) continue;
      auto f = m.functions.find(uint64_t(c.params[0]) - 1);
      if (f != m.functions.end()) calls[r].emplace_back(j, static_cast<uint32_t>(f->second.reach));
    }
  }
  // Repeats until no class rises. A call on every returning path hands on the caller's full class;
  // another call hands on at most Conditional, so an Always section calling from inside a branch
  // offers Conditional, while an Optional one still offers Optional.
  for (unsigned pass = 0; pass < kPropagationPasses; pass++) {
    bool changed = false;
    for (uint32_t r = 0; r < m.reaches.size(); r++) {
      const ReachClass c = m.classes[r];
      if (c == ReachClass::Unreached) continue;
      for (auto [j, callee] : calls[r]) {
        const ReachClass offered =
            m.reaches[r].always[j] ? c : std::min(c, ReachClass::Conditional);
        if (offered > m.classes[callee]) {
          m.classes[callee] = offered;
          changed = true;
        }
      }
    }
    if (!changed) break;
  }

  // Output-folder marks per reach.
  m.outdir_sets.resize(m.reaches.size());
  m.outdir_copies.resize(m.reaches.size());
  for (size_t r = 0; r < m.reaches.size(); r++) {
    for (uint32_t e : m.reaches[r].entries) {
      const ScriptEntry& x = entries[e];
      // CreateDirectory with a nonzero second parameter also sets the output folder. Both lists
      // come out ascending, as last_below needs.
      if (x.opcode == op::CreateDirectory && x.params[1] != 0) m.outdir_sets[r].push_back(e);
      // Zero length and zero start mean the whole string is copied; a partial copy couldn't be
      // substituted as a folder.
      if (x.opcode == op::StrCpy && x.params[0] == kVarUnderOutDir && x.params[2] == 0 &&
          x.params[3] == 0) {
        m.outdir_copies[r].push_back(e);
      }
    }
  }

  // 12. Install facts.
  m.is_64bit = is_64bit;
  bool any_all = false, any_other = false;
  std::optional<bool> on_init;
  for (uint64_t e = 0; e < count; e++) {
    const ScriptEntry& x = entries[e];
    // Flag 1 chooses between all-users and current-user shell folders. Settings in entries that no
    // reach owns are ignored.
    if (x.opcode != op::SetFlag || x.params[0] != 1 || owners_of(m, e).empty()) continue;
    const bool all = render_nsis_string(h, x.params[1]) == "1";
    (all ? any_all : any_other) = true;
    const EntryOwner o = entry_owner(m, e);
    // A setting in .onInit takes precedence, as that callback runs before the sections. Without
    // one, all_users needs every reachable setting to agree. The label comparison depends on
    // functions having been named already.
    if (o.found && m.owner_labels[o.reach] == "function .onInit") on_init = all;
  }
  m.all_users = on_init ? *on_init : (any_all && !any_other);
  m.mixed_shell_context = any_all && any_other;

  if (auto v = header_field(h, HeaderField::InstallDir)) {
    const int32_t offset = static_cast<int32_t>(*v);
    m.install_dir_text = render_nsis_string(h, offset);
    const std::vector<StringPart> parts = decode_nsis_string(h, offset);
    if (offset_in_table(h, offset) && !parts.empty()) {
      // The install folder is left unset in this context, because it is the value being worked
      // out.
      RenderContext c;
      c.all_users = m.all_users;
      c.is_64bit = m.is_64bit;
      m.install_dir_display = render_string_parts(h, parts, &c);
    }
  }
  for (uint64_t e = 0; e < count && !m.instdir_set_at_run_time; e++) {
    const ScriptEntry& x = entries[e];
    // GetFullPathName keeps its path first and the variable it writes second.
    const bool writes_p0 =
        x.opcode == op::StrCpy || x.opcode == op::ReadEnvStr || x.opcode == op::ReadReg;
    const bool writes_instdir = (writes_p0 && x.params[0] == kVarInstDir) ||
                                (x.opcode == op::GetFullPathName && x.params[1] == kVarInstDir);
    // A reachable write counts even if it is conditional, since the folder can then no longer be
    // known for certain.
    if (writes_instdir && !owners_of(m, e).empty()) {
      m.instdir_set_at_run_time = true;
    }
  }
  // This must be settled before the file loop: make_render_context uses it to expand $INSTDIR, and
  // it stays unset when the script changes the folder itself.
  if (!m.instdir_set_at_run_time) m.install_dir_static = m.install_dir_display;

  uint64_t path_bytes = 0;
  for (uint64_t e = 0; e < count; e++) {
    const ScriptEntry& x = entries[e];
    if (x.opcode != op::File) continue;
    const EntryOwner o = entry_owner(m, e);
    if (!o.found) continue;
    // Tested before each file, so the last path kept may pass the budget. The entry where listing
    // stopped is recorded.
    if (path_bytes > kInstalledPathBudget) {
      m.installed_files_cut_at = e;
      break;
    }
    auto [display, raw] =
        installed_file_target(m, e, static_cast<uint32_t>(x.params[1]), o.found, o.reach);
    InstalledFile f;
    // Judged on the raw path, where the leading variable is still visible.
    f.temporary = raw.starts_with("$PLUGINSDIR") || raw.starts_with("$TEMP");
    path_bytes += display.size() + raw.size();
    f.display_path = std::move(display);
    f.raw_path = std::move(raw);
    f.owner_label = m.owner_labels[o.reach];
    f.entry = e;
    if (x.params[2] >= 0) f.data_offset = uint64_t(x.params[2]);
    f.reach_class = o.reach_class;
    m.installed_files.push_back(std::move(f));
  }
  return m;
}

RenderContext make_render_context(const ProgramModel& m, std::optional<std::string> output_dir) {
  RenderContext c;
  c.install_dir = m.install_dir_static;
  c.output_dir = std::move(output_dir);
  c.all_users = m.all_users;
  c.is_64bit = m.is_64bit;
  return c;
}

// Replaces a variable in a single pass. Inserted parts aren't scanned again, so replacing $OUTDIR
// with a value that itself contains $OUTDIR can't loop.
std::vector<StringPart> substitute_variable(const std::vector<StringPart>& parts, uint16_t index,
                                            const std::vector<StringPart>& replacement) {
  size_t replacement_text = 0;
  for (const StringPart& p : replacement) replacement_text += p.text.size();
  std::vector<StringPart> out;
  out.reserve(parts.size());
  size_t out_text = 0;
  for (const StringPart& p : parts) {
    if (p.kind == StringPart::Kind::Var && p.value == index &&
        out.size() + replacement.size() <= kMaxSubstitutedParts &&
        out_text + replacement_text <= kMaxSubstitutedText) {
      out.insert(out.end(), replacement.begin(), replacement.end());
      out_text += replacement_text;
    } else {
      out.push_back(p);
      out_text += p.text.size();
    }
  }
  return out;
}

// Finds the output folder in force at an entry from the nearest earlier set in the same reach, by
// entry order rather than by control flow. With "$INSTDIR\a" set at 5, $OUTDIR copied to variable
// 31 at 8 and that variable plus "\b" set at 9, entry 12 finds the set at 9, the copy at 8 and, by
// recursion, the set at 5, which gives "$INSTDIR\a\b".
std::optional<std::vector<StringPart>> outdir_at(const ProgramModel& m, uint64_t entry, bool found,
                                                 uint64_t owner, uint32_t depth) {
  if (!found || owner >= m.reaches.size()) return std::nullopt;
  const auto set = last_below(m.outdir_sets[owner], entry);
  if (!set) {
    // A section that sets no folder starts out in $INSTDIR. A function inherits whatever its
    // caller had, so its folder is unknown.
    if (owner < m.sections.size()) return std::vector<StringPart>{var_part(kVarInstDir)};
    return std::nullopt;
  }
  const NsisHeader& h = m.header;
  std::vector<StringPart> parts = decode_nsis_string(h, h.entries[*set].params[0]);
  if (depth >= 4 || !has_var(parts, kVarUnderOutDir)) return parts;
  const auto copy = last_below(m.outdir_copies[owner], *set);
  if (!copy) return parts;
  std::vector<StringPart> value = decode_nsis_string(h, h.entries[*copy].params[1]);
  if (has_var(value, kVarOutDir)) {
    // The recursion looks only before the copy, so it moves strictly backwards, and depth caps the
    // number of levels.
    if (auto parent = outdir_at(m, *copy, true, owner, depth + 1)) {
      value = substitute_variable(value, kVarOutDir, *parent);
    }
  }
  return substitute_variable(parts, kVarUnderOutDir, value);
}

// Returns the path for display, with known variables expanded, and then the raw path. A relative
// name is joined to the output folder: "app.exe" in a section that sets none becomes
// "$INSTDIR\app.exe".
std::pair<std::string, std::string> installed_file_target(const ProgramModel& m, uint64_t entry,
                                                          uint32_t name, bool found,
                                                          uint64_t owner) {
  const NsisHeader& h = m.header;
  const std::vector<StringPart> parts = decode_nsis_string(h, static_cast<int32_t>(name));
  bool absolute = false;
  if (!parts.empty()) {
    const StringPart& p = parts.front();
    switch (p.kind) {
      case StringPart::Kind::Shell:
      case StringPart::Kind::Lang:
        absolute = true;
        break;
      case StringPart::Kind::Var:
        // Variables 0 to 19 are the general registers, which can hold any text, so a name starting
        // with one is treated as relative.
        absolute = p.value >= 20 && p.value <= 31;
        break;
      case StringPart::Kind::Text:
        absolute = p.text.starts_with('\\') || (p.text.size() >= 2 && p.text[1] == ':');
        break;
    }
  }
  if (absolute) {
    const RenderContext c = make_render_context(m, std::nullopt);
    return {render_string_parts(h, parts, &c), render_string_parts(h, parts, nullptr)};
  }
  const auto dir = outdir_at(m, entry, found, owner, 0);
  // With no known folder the path keeps $OUTDIR in front rather than guessing one.
  std::vector<StringPart> full = dir ? *dir : std::vector<StringPart>{var_part(kVarOutDir)};
  StringPart slash;
  slash.text = "\\";
  full.push_back(slash);
  full.insert(full.end(), parts.begin(), parts.end());
  std::optional<std::string> dir_text;
  // The folder is also rendered by itself so that a $OUTDIR inside the file name can be expanded
  // too.
  if (dir) {
    const RenderContext c = make_render_context(m, std::nullopt);
    dir_text = render_string_parts(h, *dir, &c);
  }
  const RenderContext c = make_render_context(m, std::move(dir_text));
  return {render_string_parts(h, full, &c), render_string_parts(h, full, nullptr)};
}

}  // namespace tarnsight::nsis
