/*
 * Checks report_install4j and install4j_application_id, from whole installers down to single
 * identifier strings. Some cases probe prepared executables, others wrap a hand-made configuration
 * record in a small PE as its overlay; both ways give a probe that is handed to the reporter with
 * a Report to fill. The cases fix the facts, label and note of a good record, and the error text
 * and untouched Report of a failed one.
 */
#include "families/other/install4j_report.h"

#include <gtest/gtest.h>

#include "model/build.h"
#include "stub_kit.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;

namespace {

const Evidence kIdentified = evidence_from("identified");

// Builds a launcher record: 4 signature bytes, zeros up to byte 20, the entry count, then an id, a
// byte length and the text for each entry. One entry with a 3-byte text gives 24 + 8 + 3 = 35
// bytes.
PeBytes config(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  PeBytes out = {0xD5, 0x13, 0xE4, 0xE8};
  out.resize(20, 0);
  put_u32le(out, static_cast<uint32_t>(entries.size()));
  for (const auto& [id, text] : entries) {
    put_u32le(out, id);
    put_u32le(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

}  // namespace

TEST(Install4j, InstallerWithApplicationId) {
  auto probed = fixture("install4j.exe");
  Report report;
  ASSERT_TRUE(report_install4j(*probed->probe, kIdentified, report));
  EXPECT_EQ(report.kind.id, "install4j");
  EXPECT_EQ(report.kind.label, "install4j installer (Java)");
  EXPECT_EQ(report.kind.built_with, "install4j");
  ASSERT_EQ(report.facts.size(), 2u);
  EXPECT_EQ(report.facts[0].label, "Main class");
  EXPECT_EQ(report.facts[0].value, "com.install4j.runtime.installer.Installer");
  EXPECT_EQ(report.facts[0].certainty, Certainty::Certain);
  EXPECT_EQ(report.facts[1].label, "Application ID");
  EXPECT_EQ(report.facts[1].value, "1234-5678-9012-3456");
  EXPECT_EQ(report.facts[1].certainty, Certainty::Likely);
  // The evidence covers the 24 bytes before the first entry, 20 of head and 4 of count, not entry
  // 160 itself.
  EXPECT_EQ(report.facts[1].evidence[0], evidence_at("install4j launcher configuration, entry 160",
                                                     probed->image.overlay.start, 24));
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].level, NoteLevel::Limit);
  EXPECT_EQ(report.notes[0].title, "install4j payloads are not unpacked");
}

TEST(Install4j, UninstallerAndOnlyFirstEntry160) {
  auto probed = fixture("install4j-uninstaller.exe");
  Report report;
  ASSERT_TRUE(report_install4j(*probed->probe, kIdentified, report));
  EXPECT_EQ(report.kind.label, "install4j uninstaller");
  ASSERT_EQ(report.facts.size(), 1u);  // the first entry 160 is malformed

  // The class name is compared with case: a lower-case 'uninstaller' keeps the installer label.
  auto lower =
      probe_of({.overlay = config({{122, "com.install4j.runtime.installer.uninstaller"}})});
  Report lower_report;
  ASSERT_TRUE(report_install4j(*lower->probe, kIdentified, lower_report));
  EXPECT_EQ(lower_report.kind.label, "install4j installer (Java)");
}

TEST(Install4j, ApplicationIdShapes) {
  EXPECT_EQ(install4j_application_id("allinstdirs1234-5678-9012-3456"), "1234-5678-9012-3456");
  // In turn: a letter in a group, a split last group, a fifth digit, a missing group, a wrong
  // prefix, a plus sign for a hyphen.
  for (const char* bad : {"allinstdirs12a4-5678-9012-3456", "allinstdirs1234-5678-9012-345-6",
                          "allinstdirs1234-5678-9012-34567", "allinstdirs1234-5678-9012",
                          "xllinstdirs1234-5678-9012-3456", "allinstdirs1234+5678-9012-3456"}) {
    EXPECT_FALSE(install4j_application_id(bad)) << bad;
  }
}

TEST(Install4j, FailsWithoutLauncherRecord) {
  auto none = probe_of({});
  Report report;
  EXPECT_EQ(report_install4j(*none->probe, kIdentified, report).error(), "no overlay");
  auto wrong = probe_of({.overlay = PeBytes(64, 1)});
  EXPECT_EQ(report_install4j(*wrong->probe, kIdentified, report).error(),
            "no install4j configuration");
  // Both failures must leave the Report as constructed, which also lets the next call reuse it.
  EXPECT_EQ(report, Report{});
  // A text of 1 MiB is read; one byte more makes the record unreadable.
  auto big = probe_of({.overlay = config({{122, "com.install4j.runtime.installer.X" +
                                                    std::string(1048576 - 33, 'x')}})});
  // The class name before the filler is 33 characters, so the text is exactly 1048576 bytes.
  EXPECT_TRUE(report_install4j(*big->probe, kIdentified, report));
  auto too_big = probe_of({.overlay = config({{122, std::string(1048577, 'x')}})});
  Report other;
  EXPECT_FALSE(report_install4j(*too_big->probe, kIdentified, other));
}
