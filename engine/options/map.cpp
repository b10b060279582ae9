/*
 * Builds the options map of one installer and picks the method by the kind that the default scan
 * reports. An Inno Setup map is read straight from that scan. For MSI, each settable property gets
 * candidate values, each value becomes a run, and a group of threads re-scans the package once per
 * run. When all threads have joined, the effects are merged in run order and the properties
 * sorted. Other kinds get just a note.
 */
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "engine/options_map.h"
#include "model/report_json.h"
#include "model/report_words.h"
#include "platform/fatal.h"

namespace tarnsight {

namespace {

// Caps the re-scans of one package; values past it are listed in not_tried instead of being run.
constexpr size_t kMaxRuns = 120;

uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

struct Candidates {
  std::vector<std::string> values;
  bool truth_only = false;
};

Candidates candidate_values(const msi::SettableProperty& p) {
  if (p.name == "INSTALLLEVEL") return {p.values, false};
  // all_of is true for an empty list, so the emptiness test keeps a property with no known use
  // from passing as text only.
  const bool text_only = !p.used_in.empty() &&
                         std::all_of(p.used_in.begin(), p.used_in.end(),
                                     [](const auto& u) { return u.starts_with("used as text"); });
  if (text_only) {
    // One value that differs from the default is enough for a property used as text: a default of
    // "Foo" is tried as empty, and a missing or empty default as "Example".
    return {{p.default_value && !p.default_value->empty() ? std::string() : "Example"}, false};
  }
  msi::CandidateValues c =
      msi::property_candidate_values(p.default_value, p.values, p.checkbox_value);
  return {std::move(c.values), c.truth_only};
}

bool shows_a_difference(const OptionEffect& e) {
  return !e.turns_off.empty() || !e.turns_on.empty() || !e.changes.empty() ||
         !e.components_off.empty() || !e.components_on.empty() || e.blocks_install.has_value();
}

bool same_outcome(const OptionEffect& a, const OptionEffect& b) {
  // Values and summary are left out on purpose, as they may differ between runs with the same
  // result. The lists compare in order.
  return change_lines(a.turns_off) == change_lines(b.turns_off) &&
         change_lines(a.turns_on) == change_lines(b.turns_on) &&
         change_diff_lines(a.changes) == change_diff_lines(b.changes) &&
         a.blocks_install == b.blocks_install && a.certainty == b.certainty &&
         a.components_off == b.components_off && a.components_on == b.components_on;
}

void merge_effect(std::vector<OptionEffect>& effects, OptionEffect&& e) {
  for (OptionEffect& have : effects) {
    if (same_outcome(have, e)) {
      // The first effect keeps its summary and gathers the values: if 1 and 2 do the same, one
      // entry holds both.
      for (std::string& v : e.values) have.values.push_back(std::move(v));
      return;
    }
  }
  effects.push_back(std::move(e));
}

std::string joined(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

// Starts every thread or ends the process: a map with a thread missing would
// be a partial one.
void run_threads(unsigned count, size_t stack_size, OptionRunShared& shared) noexcept {
  std::vector<std::unique_ptr<platform::WorkerThread>> threads;
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    // An exception from creating a thread can't leave this noexcept function, so it ends the
    // process.
    threads.push_back(std::make_unique<platform::WorkerThread>(
        fmt::format("option-run-{}", i), [&shared] { evaluate_option_effect(shared); },
        stack_size));
  }
  // The threads hold references to the caller's local variables, so none may outlive this call.
  for (auto& t : threads) t->join();
}

OptionsMap msi_options_map(const std::string& path, const std::vector<std::string>& transforms,
                           const Report& default_scan, unsigned threads, const OptionsMapOps& ops) {
  OptionsMap map;
  map.kind = default_scan.kind.id;
  auto options = ops.silent_options(path, transforms);
  if (!options) {
    // The caller takes a set note as the sign that this failed.
    map.note = fmt::format("Couldn't read the package's properties: {}", options.error());
    return map;
  }
  const std::vector<msi::SettableProperty>& properties = options->properties;
  std::vector<OptionRun> runs;
  for (size_t i = 0; i < properties.size(); ++i) {
    const msi::SettableProperty& p = properties[i];
    Candidates c = candidate_values(p);
    PropertyOption o;
    o.name = p.name;
    o.default_value = p.default_value;
    o.secure = p.secure;
    o.set_by = p.set_by;
    o.used_in = p.used_in;
    o.truth_only = c.truth_only;
    // Added even when no run is left for it, so that position i means the same property in both
    // lists; the runs rely on that index.
    map.properties.push_back(std::move(o));
    for (std::string& v : c.values) {
      // With 119 runs scheduled, a property with three values gets one run and two entries in
      // not_tried.
      if (runs.size() < kMaxRuns) {
        runs.push_back(OptionRun{i, std::move(v)});
      } else {
        map.not_tried.push_back(fmt::format("{}={}", p.name, v));
      }
    }
  }

  std::atomic<size_t> next{0};
  std::mutex slots_mutex;
  // Sized before the threads start, so storing an effect never moves the other slots.
  std::vector<std::optional<OptionEffect>> slots(runs.size());
  OptionRunShared shared{next,         runs,        path,  transforms, properties,
                         default_scan, slots_mutex, slots, ops};
  run_threads(std::max(threads, 1u), option_run_stack_size(), shared);

  for (size_t r = 0; r < runs.size(); ++r) {
    if (!slots[r]) continue;
    OptionEffect e = std::move(*slots[r]);
    const msi::SettableProperty& p = properties[runs[r].option];
    // Seeing no difference proves little here: the conditions also depend on searches that have no
    // result during a scan. The certainty is changed before merging because same_outcome compares
    // it.
    if (!p.tested_with_searches.empty() && !shows_a_difference(e)) {
      e.summary = fmt::format(
          "Can't tell: the conditions that read it also test {}, which the setup looks up on "
          "the PC at install time",
          joined(p.tested_with_searches, ", "));
      e.certainty = Certainty::CantTell;
    }
    merge_effect(map.properties[runs[r].option].effects, std::move(e));
  }

  // Properties with a visible effect come first, then by name. This has to follow the merge, since
  // the run indexes no longer fit the list once it is sorted.
  std::stable_sort(
      map.properties.begin(), map.properties.end(),
      [](const PropertyOption& a, const PropertyOption& b) {
        const bool va = std::any_of(a.effects.begin(), a.effects.end(), shows_a_difference);
        const bool vb = std::any_of(b.effects.begin(), b.effects.end(), shows_a_difference);
        if (va != vb) return va;
        return a.name < b.name;
      });
  map.unread = std::move(options->unread);
  map.runs = runs.size();
  return map;
}

}  // namespace

unsigned options_map_threads() {
  long count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may use, which can be fewer than the
  // machine has.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    count = CPU_COUNT(&set);
  } else {
    count = ::sysconf(_SC_NPROCESSORS_ONLN);
  }
  if (count <= 0) return 4;
  // At most 8 threads, so 16 processors give 8; an unknown count gives 4.
  return static_cast<unsigned>(std::min<long>(count, 8));
}

size_t option_run_stack_size() {
  // Sanitizers enlarge stack frames, so those builds get 8 MiB per thread instead of 2 MiB.
  return platform::sanitizer_build() ? size_t{8} << 20 : size_t{2} << 20;
}

OptionsMap build_options_map(const std::string& path, const std::vector<std::string>& transforms,
                             unsigned threads, const OptionsMapOps& ops) {
  const auto start = std::chrono::steady_clock::now();
  const Report default_scan = ops.analyse(path, rescan_request(transforms, {}));
  OptionsMap map;
  if (default_scan.kind.id == words::kind::kInno) {
    map = inno_options_map(default_scan);
  } else if (default_scan.kind.id == words::kind::kMsi) {
    map = msi_options_map(path, transforms, default_scan, threads, ops);
    if (map.note) return map;  // the properties could not be read: millis 0
  } else {
    map.kind = default_scan.kind.id;
    const std::string_view label = default_scan.kind.label;
    const bool vowel =
        !label.empty() && std::string_view("AEIOUaeiou").find(label[0]) != std::string_view::npos;
    map.note = fmt::format(
        "Only Windows Installer packages (MSI) and Inno Setup installers have an options map so "
        "far; this is {} {}.",
        vowel ? "an" : "a", label);
    return map;
  }
  // The clock started before the default scan, so its time is included.
  map.millis = millis_since(start);
  return map;
}

OptionsMap build_options_map(const std::string& path, const std::vector<std::string>& transforms) {
  return build_options_map(path, transforms, options_map_threads(), default_options_map_ops());
}

nlohmann::json build_options_map_value(const std::string& path,
                                       const std::vector<std::string>& transforms) {
  return options_map_to_value(build_options_map(path, transforms));
}

}  // namespace tarnsight
