// Packages whose tables hold many rows that each name a stream: the analysis
// must read them in passes over the table, not with a query per row.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "families/msi/analyse.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"
#include "support/cpu_time.h"
#include "support/msi_fixtures.h"
#include "support/mst_writer.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::testing {
namespace {

void add16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void add32(std::vector<uint8_t>& b, uint32_t v) {
  add16(b, v & 0xFFFF);
  add16(b, v >> 16);
}

// The storage class of a Windows Installer package.
const std::array<uint8_t, 16> kPackageClass = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0,
                                               0xC0, 0,    0,    0, 0, 0, 0, 0x46};

// A database of `count` tables T0, T1, ... of one key column C (s72) each,
// with every table empty; string 1 is "C", then the table names.
MstSpec many_tables_spec(uint32_t count) {
  MstSpec spec;
  spec.clsid = kPackageClass;
  spec.strings = {"C"};
  for (uint32_t i = 0; i < count; ++i) spec.strings.push_back("T" + std::to_string(i));
  std::vector<uint8_t> tables, columns;
  for (uint32_t i = 0; i < count; ++i) add16(tables, 2 + i);
  for (uint32_t i = 0; i < count; ++i) add16(columns, 2 + i);
  for (uint32_t i = 0; i < count; ++i) add16(columns, 0x8001);
  for (uint32_t i = 0; i < count; ++i) add16(columns, 1);
  for (uint32_t i = 0; i < count; ++i) add16(columns, 0x8000 + 0x2D48);  // C s72 key
  spec.raw_tables = {{"_Tables", tables}, {"_Columns", columns}};
  return spec;
}

// A database with a Binary table of `binaries` rows (B0 a program, B1 a
// cabinet, the others without a stream), a Media table of `disks` rows that
// all name the embedded cabinet "#cab", and `fillers` more streams.
std::vector<uint8_t> many_rows_package(uint32_t binaries, uint32_t disks, uint32_t fillers) {
  MstSpec spec;
  spec.clsid = kPackageClass;
  // String ids: 1 Binary, 2 Media, 3 Name, 4 Data, 5 DiskId, 6 LastSequence,
  // 7 Cabinet, 8 "#cab", then B0, B1, ...
  spec.strings = {"Binary", "Media", "Name", "Data", "DiskId", "LastSequence", "Cabinet", "#cab"};
  const uint32_t first_name = 9;
  for (uint32_t i = 0; i < binaries; ++i) spec.strings.push_back("B" + std::to_string(i));

  std::vector<uint8_t> tables;
  add16(tables, 1);
  add16(tables, 2);
  // _Columns, column-major: Table, Number, Name, Type (integers offset by 0x8000).
  struct Col {
    uint32_t table, number, name, type;
  };
  const std::vector<Col> cols = {{1, 1, 3, 0x2D48},   // Binary.Name   s72 key
                                 {1, 2, 4, 0x1900},   // Binary.Data   V0
                                 {2, 1, 5, 0x2502},   // Media.DiskId  i2 key
                                 {2, 2, 6, 0x0104},   // Media.LastSequence i4
                                 {2, 3, 7, 0x1DFF}};  // Media.Cabinet S255
  std::vector<uint8_t> columns;
  for (const auto& c : cols) add16(columns, c.table);
  for (const auto& c : cols) add16(columns, c.number + 0x8000);
  for (const auto& c : cols) add16(columns, c.name);
  for (const auto& c : cols) add16(columns, c.type + 0x8000);

  std::vector<uint8_t> binary;
  for (uint32_t i = 0; i < binaries; ++i) add16(binary, first_name + i);
  for (uint32_t i = 0; i < binaries; ++i) add16(binary, 1);
  std::vector<uint8_t> media;
  for (uint32_t i = 0; i < disks; ++i) add16(media, 0x8000 + 1 + i);
  for (uint32_t i = 0; i < disks; ++i) add32(media, 0x80000000u + i);
  for (uint32_t i = 0; i < disks; ++i) add16(media, 8);
  spec.raw_tables = {
      {"_Tables", tables}, {"_Columns", columns}, {"Binary", binary}, {"Media", media}};

  spec.streams = {{"Binary.B0", {'M', 'Z', 0, 0}},
                  {"Binary.B1", {'M', 'S', 'C', 'F', 0, 0, 0, 0}},
                  {"cab", std::vector<uint8_t>(100, 0x43)}};
  for (uint32_t i = 0; i < fillers; ++i) spec.streams.push_back({"s" + std::to_string(i), {1}});
  return write_mst(spec);
}

// A package whose Registry table holds `rows` rows of few distinct strings,
// written to `path` by a child process, so that this one stays small and the
// worker's peak memory can be read.
void write_registry_package(const std::string& path, uint32_t rows,
                            std::optional<uint32_t> root_minus_one = std::nullopt) {
  const pid_t child = ::fork();
  if (child == 0) {
    MstSpec spec;
    spec.clsid = kPackageClass;
    // 1..6 the table and column names, then the cells' strings.
    spec.strings = {"Registry", "Root", "Key", "Name", "Value", "Component_", "C", "n", "v"};
    const uint32_t first_key = uint32_t(spec.strings.size()) + 1;
    constexpr uint32_t kKeys = 1000;
    for (uint32_t i = 0; i < kKeys; ++i)
      spec.strings.push_back("Software\\Vendor\\K" + std::to_string(i));
    std::vector<uint8_t> tables, columns, registry;
    add16(tables, 1);
    const std::vector<std::pair<uint32_t, uint32_t>> cols = {{1, 0x2D48}, {2, 0x0502}, {3, 0x0DFF},
                                                             {4, 0x1DFF}, {5, 0x1D00}, {6, 0x0D48}};
    for (size_t i = 0; i < cols.size(); ++i) add16(columns, 1);
    for (size_t i = 0; i < cols.size(); ++i) add16(columns, 0x8000 + uint32_t(i) + 1);
    for (const auto& c : cols) add16(columns, c.first);
    for (const auto& c : cols) add16(columns, 0x8000 + c.second);
    registry.reserve(size_t(rows) * 12);
    for (uint32_t r = 0; r < rows; ++r) add16(registry, first_key + r % kKeys);  // Registry
    for (uint32_t r = 0; r < rows; ++r) {  // Root: HKLM, or -1 (per-user or per-machine)
      add16(registry, r == root_minus_one ? 0x8000 - 1 : 0x8000 + 2);
    }
    for (uint32_t r = 0; r < rows; ++r) add16(registry, first_key + r % kKeys);  // Key
    for (uint32_t r = 0; r < rows; ++r) add16(registry, 8);                      // Name
    for (uint32_t r = 0; r < rows; ++r) add16(registry, 9);                      // Value
    for (uint32_t r = 0; r < rows; ++r) add16(registry, 7);                      // Component_
    spec.raw_tables = {{"_Tables", tables}, {"_Columns", columns}, {"Registry", registry}};
    write_file(path, write_mst(spec));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The raw table view keeps the rows it shows, not the table: 7.2 million
// rows, 200,000 shown, and the worker's memory follows the 200,000.
TEST(MsiManyRows, TheTableViewHoldsOnlyTheRowsItShows) {
  TempDir dir;
  const std::string path = (dir / "registry.msi").string();
  write_registry_package(path, 7200000);
  const WorkerRun run = run_worker_measured(nlohmann::json{
      {"op", "table"},
      {"path", path},
      {"table", "Registry"},
      {"max_rows", 200000},
      {"transforms", nlohmann::json::array()}}.dump());
  ASSERT_TRUE(exited_cleanly(run));
  // Read before this process holds the parsed reply.
  const bool peak_is_its_own = !kSanitizedBuild && worker_peak_is_its_own();
  auto reply = nlohmann::json::parse(run.reply, nullptr, false);
  ASSERT_TRUE(reply.contains("ok")) << run.reply.substr(0, 300);
  const nlohmann::json& table = reply["ok"];
  ASSERT_EQ(table["rows"].size(), 200000u);
  EXPECT_EQ(table["rows"][0],
            nlohmann::json({"Software\\Vendor\\K0", "2", "Software\\Vendor\\K0", "n", "v", "C"}));
  EXPECT_EQ(table["rows"][199999][0], "Software\\Vendor\\K999");
  EXPECT_TRUE(table["note"].get<std::string>().starts_with("Showing the first 200000 rows."));
  if (peak_is_its_own) {
    EXPECT_LT(run.peak_bytes, uint64_t{150} << 20);
  }
}

// The registry tab reads the rows it shows and counts the others: half a
// million rows, the one with root -1 far behind the first 25,000.
TEST(MsiManyRows, TheRegistryTabCountsRowsItDoesNotShow) {
  TempDir dir;
  const std::string path = (dir / "registry.msi").string();
  write_registry_package(path, 500000, 450000);
  Report report;
  ASSERT_TRUE(analyse_msi(path, report, {}, {}));
  const Table* table = nullptr;
  for (const Tab& tab : report.tabs) {
    for (const Block& b : tab.blocks) {
      if (auto* t = std::get_if<Table>(&b.base()); t && t->id == "msi-registry") table = t;
    }
  }
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.size(), 25000u);
  EXPECT_EQ(table->total_rows, 500000u);
  ASSERT_TRUE(table->note);
  EXPECT_TRUE(table->note->starts_with("Rows with root -1 go to HKLM")) << *table->note;
}

const Payload* payload_by_id(const Report& report, const std::string& id) {
  for (const auto& p : report.payloads) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Analyses the package at `path`; the report and the processor time it took.
std::pair<Report, std::chrono::nanoseconds> timed_analysis(const std::string& path) {
  Report report;
  const auto took = thread_cpu_time_of([&] {
    auto r = analyse_msi(path, report, {}, {});
    EXPECT_TRUE(r) << r.error();
  });
  return {std::move(report), took};
}

TEST(MsiManyRows, BinaryAndMediaRowsAreReadInPasses) {
  TempDir dir;
  // With a query per row these took minutes: 20,000 Binary rows read the
  // table 20,000 times, and 5,000 Media rows listed 2,000 streams each. In
  // passes, 32 times the rows cost about 32 times as much.
  const std::string few = (dir / "few.msi").string(), path = (dir / "many.msi").string();
  write_file(few, many_rows_package(20000 / 32, 5000 / 32, 2000 / 32));
  write_file(path, many_rows_package(20000, 5000, 2000));
  const auto small = timed_analysis(few).second;
  const auto [report, large] = timed_analysis(path);
  EXPECT_TRUE(grows_linearly(large, small, 32));

  // The payload list stops at 1,000 entries: the Binary rows fill it, the
  // cabinets are counted in a note of their own.
  auto count = [](const Report& report, std::string_view prefix) {
    size_t n = 0;
    for (const auto& p : report.payloads) n += p.id.starts_with(prefix) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(report, "msi-binary:"), 1000u);
  EXPECT_EQ(count(report, "msi-stream:cab"), 0u);
  auto noted = [](const Report& report, std::string_view title) {
    for (const Note& n : report.notes) {
      if (n.title == title) return n.detail.value_or("");
    }
    return std::string("(no note)");
  };
  EXPECT_EQ(
      noted(report, "20000 entries in the Binary table; the first 1000 are listed as payloads"),
      "The list of embedded files stops after 1000 entries.");
  EXPECT_EQ(noted(report, "5000 embedded cabinets in the Media table; none are listed as payloads"),
            "The list of embedded files stops after 1000 entries.");
  const Payload* program = payload_by_id(report, "msi-binary:B0");
  const Payload* cabinet = payload_by_id(report, "msi-binary:B1");
  const Payload* missing = payload_by_id(report, "msi-binary:B999");
  ASSERT_TRUE(program && cabinet && missing);
  EXPECT_EQ(program->kind, "exe");
  EXPECT_TRUE(program->inspectable);
  EXPECT_EQ(program->size, 4u);
  EXPECT_EQ(cabinet->kind, "cab");
  EXPECT_EQ(missing->kind, "data");
  EXPECT_EQ(missing->size, std::nullopt);

  // Fewer Binary rows leave room for the cabinets.
  write_file(path, many_rows_package(600, 500, 10));
  Report room;
  ASSERT_TRUE(analyse_msi(path, room, {}, {}));
  EXPECT_EQ(count(room, "msi-binary:"), 600u);
  EXPECT_EQ(count(room, "msi-stream:cab"), 400u);
  const Payload* media = payload_by_id(room, "msi-stream:cab");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->size, 100u);
  EXPECT_EQ(noted(room,
                  "500 embedded cabinets in the Media table; the first 400 are listed as "
                  "payloads"),
            "The list of embedded files stops after 1000 entries.");
}

// A database of 20,000 tables of one column each: every lookup by name used to
// walk the whole catalogue, and the analysis looks up every table.
TEST(MsiManyRows, ManyTablesAreFoundByName) {
  constexpr uint32_t kTables = 20000;
  TempDir dir;
  auto write_tables = [&](uint32_t count, const char* name) {
    MstSpec spec = many_tables_spec(count);
    spec.raw_tables.push_back({"T" + std::to_string(count - 1), {2, 0}});
    const std::string path = (dir / name).string();
    write_file(path, write_mst(spec));
    return path;
  };
  const std::string few = write_tables(kTables / 32, "few.msi");
  const std::string path = write_tables(kTables, "tables.msi");

  auto db = open_msi_database(path, false);
  ASSERT_TRUE(db) << msi_error_text(db.error());
  EXPECT_TRUE(table_exists(*db, "T0"));
  EXPECT_TRUE(table_exists(*db, "T19999"));
  EXPECT_FALSE(table_exists(*db, "T20000"));
  auto rows = query_rows(*db, "SELECT * FROM `T19999`", 10);
  ASSERT_TRUE(rows) << msi_error_text(rows.error());
  EXPECT_EQ(rows->rows, (std::vector<std::vector<Cell>>{{CellStr{"T0"}}}));

  const auto small = timed_analysis(few).second;
  const auto large = timed_analysis(path).second;
  EXPECT_TRUE(grows_linearly(large, small, 32));
}

// A transform that drops and adds a table 50,000 times over a database of
// 20,000 tables: each drop used to rebuild the whole catalogue.
TEST(MsiManyRows, TablesDroppedAndAddedAgain) {
  constexpr uint32_t kTables = 20000;
  constexpr int kCycles = 50000;
  TempDir dir;
  // A database of `tables` tables and a transform that drops T5 and adds it
  // again `cycles` times, then drops T7.
  auto write_pair = [&](uint32_t tables, int cycles, const std::string& name) {
    const std::string msi = (dir / (name + ".msi")).string();
    write_file(msi, write_mst(many_tables_spec(tables)));
    MstSpec spec;
    MstTable cycle{"_Tables", "s", 1, {}};
    for (int i = 0; i < cycles; ++i) {
      cycle.records.push_back({0x0000, {std::string("T5")}});
      cycle.records.push_back({0x0101, {std::string("T5")}});
    }
    cycle.records.push_back({0x0000, {std::string("T7")}});
    spec.tables = {cycle};
    const std::string mst = (dir / (name + ".mst")).string();
    write_file(mst, write_mst(spec));
    return std::pair{msi, mst};
  };
  const auto few = write_pair(kTables / 32, kCycles / 32, "few");
  const auto [msi, mst] = write_pair(kTables, kCycles, "tables");

  for (const bool view : {false, true}) {
    SCOPED_TRACE(view ? "view" : "apply");
    // 32 times the tables and the cycles cost about 32 times as much.
    auto few_db = open_msi_database(few.first, false);
    ASSERT_TRUE(few_db) << msi_error_text(few_db.error());
    const auto small =
        thread_cpu_time_of([&] { ASSERT_TRUE(apply_transform(*few_db, few.second, view)); });
    auto db = open_msi_database(msi, false);
    ASSERT_TRUE(db) << msi_error_text(db.error());
    const std::string& transform = mst;
    const auto large =
        thread_cpu_time_of([&] { ASSERT_TRUE(apply_transform(*db, transform, view)); });
    EXPECT_TRUE(grows_linearly(large, small, 32));
    auto names = query_rows(*db, "SELECT `Name` FROM `_Tables`", UINT32_MAX).value();
    if (view) {
      EXPECT_EQ(names.rows.size(), kTables);
      continue;
    }
    // T5 ends up added again, last; T7 is gone.
    ASSERT_EQ(names.rows.size(), kTables - 1);
    EXPECT_EQ(names.rows[4], std::vector<Cell>{CellStr{"T4"}});
    EXPECT_EQ(names.rows[5], std::vector<Cell>{CellStr{"T6"}});
    EXPECT_EQ(names.rows[6], std::vector<Cell>{CellStr{"T8"}});
    EXPECT_EQ(names.rows.back(), std::vector<Cell>{CellStr{"T5"}});
    EXPECT_TRUE(table_exists(*db, "T5"));
    EXPECT_FALSE(table_exists(*db, "T7"));
    EXPECT_TRUE(table_exists(*db, "T19999"));
  }
}

// A transform that deletes one row 450,000 times: the view lists the first
// 400,000 edits and still reads the whole transform.
TEST(MsiManyRows, TransformViewListsABoundedNumberOfEdits) {
  TempDir dir;
  MstSpec spec;
  MstTable property{"Property", "ss", 1, {}};
  property.records.assign(450000, {0x0000, {std::string("GONE")}});
  spec.tables = {property};
  const std::string mst = (dir / "many.mst").string();
  write_file(mst, write_mst(spec));

  auto db = open_msi_database(msi_fixture("demo.msi"), false);
  ASSERT_TRUE(db) << msi_error_text(db.error());
  ASSERT_TRUE(apply_transform(*db, mst, true));
  auto listed = query_rows(*db, "SELECT `Table`, `Row` FROM `_TransformView`", UINT32_MAX);
  ASSERT_TRUE(listed) << msi_error_text(listed.error());
  EXPECT_EQ(listed->rows.size(), 400000u);
  EXPECT_EQ(listed->rows.back(), (std::vector<Cell>{CellStr{"Property"}, CellStr{"GONE"}}));

  // A damaged record after the listed ones still fails the transform.
  spec.tables.clear();
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 450000; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00});
  bytes.push_back(0x00);
  spec.strings = {"GONE"};
  spec.raw_tables = {{"Property", bytes}};
  write_file(mst, write_mst(spec));
  auto again = open_msi_database(msi_fixture("demo.msi"), false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(apply_transform(*again, mst, true));
}

}  // namespace
}  // namespace tarnsight::testing
