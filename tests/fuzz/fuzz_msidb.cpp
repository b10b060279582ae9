// The database layer: open, a fixed set of queries, and the input applied as a
// transform to itself.
#include "formats/msidb/msidb.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnsight;
  // Declared outside the loop, so the file outlasts each database opened from it and is removed on
  // return.
  fuzz::TempInput input(data, size, "input.msi");
  if (!input.ok()) return 0;
  // A failed open in one mode still leaves the other to be tried.
  for (bool patch : {false, true}) {
    auto db = open_msi_database(input.path(), patch);
    if (!db) continue;
    // These run before either transform is applied, so they query the database as it was opened.
    for (const char* sql : {"SELECT `Name` FROM `_Tables`", "SELECT * FROM `_Columns`",
                            "SELECT `Name`, `Data` FROM `_Streams`", "SELECT * FROM `Property`",
                            "SELECT * FROM `File`", "SELECT * FROM `Directory`",
                            "SELECT * FROM `Property` WHERE `Property` = 'ProductCode'"}) {
      (void)query_rows(*db, sql, 1000);
    }
    (void)apply_transform(*db, input.path(), true);
    (void)apply_transform(*db, input.path(), false);
    (void)read_table_rows(*db, "File");
  }
  return 0;
}
