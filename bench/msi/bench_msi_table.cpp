// Opening a package with 10,000 File rows and reading the whole File table,
// through the database operations and through the raw table view.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "families/msi/msidb_views.h"
#include "formats/msidb/msidb.h"

namespace {

// Builds the package through the fixture script only when it is absent, passing the script its
// output directory. An empty path means that the script failed.
std::string big_msi() {
  const std::string path = std::string(TARNSIGHT_MSI_FIXTURES) + "/big.msi";
  if (!std::filesystem::exists(path)) {
    const std::string cmd = std::string("sh ") + TARNSIGHT_MSI_FIXTURES_SCRIPT + " " +
                            TARNSIGHT_MSI_FIXTURES + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return path;
}

void BM_OpenAndQueryFileTable(benchmark::State& state) {
  // Fetched outside the loop, so that building the fixture is never timed.
  const std::string path = big_msi();
  for (auto _ : state) {
    auto db = tarnsight::open_msi_database(path, false);
    if (!db) {
      state.SkipWithError("cannot open the fixture");
      // SkipWithError does not leave a range-based loop by itself, hence the explicit return.
      return;
    }
    auto rows = tarnsight::query_rows(*db, "SELECT * FROM `File`", 400000);
    // Requiring the exact row count keeps a shortened or failed read from being timed as a fast
    // one.
    if (!rows || rows->rows.size() != 10000) {
      state.SkipWithError("unexpected File table");
      return;
    }
    benchmark::DoNotOptimize(rows->rows.data());
  }
}
BENCHMARK(BM_OpenAndQueryFileTable)->Unit(benchmark::kMillisecond);

void BM_RawTableView(benchmark::State& state) {
  const std::string path = big_msi();
  for (auto _ : state) {
    // Takes the path, not an open database, so reading the package is timed in every iteration, as
    // is the conversion to JSON below.
    auto table = tarnsight::raw_table_view(path, "File", 200000, {});
    if (!table || table->rows.size() != 10000) {
      state.SkipWithError("unexpected File table");
      return;
    }
    auto json = tarnsight::table_to_json_value(*table);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_RawTableView)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
