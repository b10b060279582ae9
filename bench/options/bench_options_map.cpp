// The options map of p40.msi: 40 properties, 120 re-scans, each compared with
// the default scan, on one thread and on eight.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/options_map.h"

namespace {

// Runs the fixture script only if the package is absent; an empty path means that it failed.
std::string p40_msi() {
  const std::string path = std::string(TARNSIGHT_DEPLOY_FIXTURES) + "/p40.msi";
  if (!std::filesystem::exists(path)) {
    const std::string cmd = std::string("sh ") + TARNSIGHT_DEPLOY_FIXTURES_SCRIPT + " " +
                            TARNSIGHT_DEPLOY_FIXTURES + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return path;
}

void BM_OptionsMapP40(benchmark::State& state) {
  // The path and the operations are prepared once, outside the timed loop.
  const std::string path = p40_msi();
  const auto ops = tarnsight::default_options_map_ops();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const tarnsight::OptionsMap map = tarnsight::build_options_map(path, {}, threads, ops);
    // 40 properties with three re-scans each make 120 runs; any other count means the map is not
    // the one to be timed.
    if (map.runs != 120 || map.properties.size() != 40) {
      state.SkipWithError("unexpected options map of p40.msi");
      return;
    }
    benchmark::DoNotOptimize(map.properties.data());
  }
}
// The argument is the thread count. Wall time is needed because CPU time would by default cover
// the main thread alone.
BENCHMARK(BM_OptionsMapP40)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
