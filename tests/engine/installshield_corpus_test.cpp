// A real single-image InstallShield launcher, end to end: its report, its
// silent commands, the MSI it carries and the report of that MSI.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "engine/payload_job.h"
#include "engine/scan.h"
#include "scan_fixture.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

// Expected in three places: the launcher's facts, its uninstall command and the facts of the MSI
// inside it.
const char* const kProductCode = "{5D3F4283-E1F4-490B-8C9E-C9F65735010D}";

// The first fact with the label wins. A missing one gives nullopt, which equals no string, so the
// comparison fails instead of reading a blank.
std::optional<std::string> fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

TEST(InstallShieldCorpus, SingleImageLauncherOffersItsMsi) {
  const fs::path launcher =
      fs::path(TARNSIGHT_CORPUS) / "installshield-MPG-Calculator-SingleImage-setup.exe";
  if (!fs::exists(launcher)) GTEST_SKIP() << "corpus absent";
  const Report report = analyse_file(launcher.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "installshield");
  EXPECT_EQ(fact(report, "Project type"), "Basic MSI: the launcher runs the MSI inside it");
  EXPECT_EQ(fact(report, "Package"), "MPG Calculator.msi");
  EXPECT_EQ(fact(report, "Product code"), kProductCode);

  std::vector<std::string> commands;
  for (const InstallCommand& c : report.commands)
    commands.push_back(c.label + ": " + c.command.value_or("-"));
  ASSERT_EQ(commands.size(), 2u);
  // The two ends are compared and the text between them is left open.
  EXPECT_TRUE(commands[0].starts_with("Silent install (cmd): ")) << commands[0];
  EXPECT_TRUE(commands[0].ends_with(" /s /v\"/qn /norestart\"")) << commands[0];
  EXPECT_EQ(commands[1],
            std::string("Silent uninstall: msiexec /x ") + kProductCode + " /qn /norestart");

  // Points into report.payloads, which stays valid because the report is const and lives to the
  // end of the test.
  const Payload* msi = nullptr;
  for (const Payload& p : report.payloads) {
    if (p.name == "MPG Calculator.msi") msi = &p;
  }
  ASSERT_NE(msi, nullptr) << report.payloads.size() << " payloads";
  EXPECT_TRUE(msi->inspectable);

  // Its bytes are a database that msitools reads.
  testing::TempDir dir;
  auto bytes = extract_payload(launcher.string(), msi->id, kPayloadReadLimit);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 1273856u);
  const std::string copy = testing::write_file(dir, "copy.msi", *bytes);
  // A pipeline's exit status is that of its last command. grep -x wants a line that is exactly
  // "File", so a missing msiinfo or an unreadable copy gives no such line and a nonzero status.
  const std::string tables = "msiinfo tables '" + copy + "' 2>/dev/null | grep -qx File";
  EXPECT_EQ(std::system(tables.c_str()), 0);

  // Stepping into it gives the MSI's own report.
  JobOutcome inner = [&] {
    // Has to stay alive while run_payload_job runs. The lambda ends it there, before the outcome
    // is checked.
    testing::TmpdirScope scope(dir / "tmp", dir / "run");
    const job::Payload step{
        launcher.string(), msi->id, msi->name, std::nullopt,
        (testing::private_temp_below(dir / "tmp") / "Tarnsight" / "payloads").string()};
    return run_payload_job(step);
  }();
  ASSERT_TRUE(inner) << inner.error();
  const nlohmann::json& v = inner.value()["report"];
  EXPECT_EQ(v["kind"]["id"], "msi");
  bool product_code = false;
  // Any fact holding the code will do, whatever its label.
  for (const auto& f : v["facts"]) product_code = product_code || f["value"] == kProductCode;
  EXPECT_TRUE(product_code) << v["facts"].dump();
}

}  // namespace
}  // namespace tarnsight
