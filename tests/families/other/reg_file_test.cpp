/*
 * Feeds one registry script to report_reg_file and checks which of its values turn into notes and
 * changes, with decoys among the lines that must add nothing.
 */
#include "families/other/reg_file.h"

#include <gtest/gtest.h>

#include "support/report_lookup.h"

using namespace tarnsight;

TEST(ResourcePayloadTables, RegistryFileRules) {
  Report report;
  report_reg_file(
      "Windows Registry Editor Version 5.00\r\n"
      "\"Stray\"=\"before any section\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
      "\"Demo\"=\"demo.exe\"\r\n"
      "@=\"default\"\r\n"
      "; a comment\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
      "\"Gone\"=\"x\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A]\r\n"
      "\"SystemComponent\"=dword:0\r\n"
      "\"systemcomponent\"=dword:+0001\r\n"
      "\"SystemComponent\"=dword:100000000\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Demo]\r\n"
      "\"SystemComponent\"=dword:00000001\r\n",
      "demo.reg in resource RCDATA/1/1033", report);
  size_t hidden = 0;
  for (const Note& n : report.notes) {
    hidden += n.title == "Its uninstall entry is hidden from Add/Remove Programs";
  }
  // dword:0 is zero, 100000000 needs more than 32 bits and the last value lies outside an
  // Uninstall key, which leaves the lower-case systemcomponent with +0001 for the one note.
  EXPECT_EQ(hidden, 1u);
  const Change* run = nullptr;
  for (const Change& c : report.changes) {
    if (c.target == "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run") run = &c;
  }
  ASSERT_TRUE(run);
  // Gone sits under the [-...] line that deletes the key, so it is not among the values set; @ is
  // shown as (default).
  EXPECT_EQ(run->context, "values: Demo, (default)");
  EXPECT_TRUE(run->summary.starts_with("A .reg file it carries sets "));
  EXPECT_EQ(run->certainty, Certainty::Likely);
  EXPECT_EQ(run->evidence[0].source, "demo.reg in resource RCDATA/1/1033");
  EXPECT_FALSE(run->evidence[0].offset);
}
