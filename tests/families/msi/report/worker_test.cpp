// The demo package inspected through the engine worker, as the desktop side
// sees it after the scan driver has ordered the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "model/json_text.h"
#include "report_fixture.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

// Writes the job to a file, runs the engine as a separate process with that file as its input, and
// parses what it printed. A reply that can't be parsed comes back as null JSON, so the caller's
// check for "ok" fails instead of the lookup.
nlohmann::json inspect(const std::string& path) {
  testing::TempDir dir;
  const std::string job = (dir.path() / "job.json").string();
  const std::string out = (dir.path() / "reply.json").string();
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // job file before the worker reads it.
  std::ofstream(job) << nlohmann::json{{"op", "inspect"},
                                       {"path", path},
                                       {"transforms", nlohmann::json::array()}}
                            .dump();
  const std::string command =
      std::string("'") + TARNSIGHT_EXE + "' --engine-worker < '" + job + "' > '" + out + "'";
  // ASSERT macros need a function that returns void, so a failed run is only recorded here and the
  // reply is still read.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = parse_json_text(text);
  EXPECT_TRUE(doc) << text.substr(0, 300);
  return doc ? doc->value : nlohmann::json();
}

TEST(MsiReportWorker, DemoPackageThroughTheWorker) {
  const nlohmann::json reply = inspect(testing::report_fixture("demo.msi"));
  ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 300);
  const nlohmann::json& ok = reply["ok"];

  std::vector<std::string> summaries;
  for (const auto& c : ok["changes"]) summaries.push_back(c["summary"]);
  for (const char* wanted :
       {"Installs 2 files (68.4 KB) into C:\\Program Files (x86)\\Demo Corp",
        "Associates .demo files", "Writes 2 registry values under HKCU\\Software\\Demo Corp",
        "Creates Start menu shortcut 'Demo App'", "Adds 'Demo App' to Add/Remove Programs"}) {
    EXPECT_NE(std::find(summaries.begin(), summaries.end(), wanted), summaries.end()) << wanted;
  }

  std::vector<std::string> ids;
  for (const auto& p : ok["payloads"]) ids.push_back(p["id"]);
  // Sorted so that the order of payloads doesn't matter, while an extra or a missing one still
  // fails.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"msi-binary:CaDll", "msi-file:app.exe",
                                           "msi-file:filter.sys", "msi-stream:data1.cab"}));

  // Label, value and result must match on the same requirement, not on three different ones.
  bool launch = false;
  for (const auto& r : ok["deploy"]["requirements"]) {
    launch = launch || (r["label"] == "Launch condition" &&
                        r["value"] == "Newer version installed." && r["met"] == true);
  }
  EXPECT_TRUE(launch) << ok["deploy"].dump();
}

}  // namespace
}  // namespace tarnsight
