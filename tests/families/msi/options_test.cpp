/*
 * Checks which MSI properties count as settable on the command line, which values are proposed for
 * them, and how repeated uses gather in one record per property. Names set by the package are
 * filtered out before anything is recorded.
 */
#include "families/msi/options.h"

#include <gtest/gtest.h>

namespace tarnsight::msi {
namespace {

TEST(MsiSilentOptions, CandidateValues) {
  using V = std::vector<std::string>;
  using O = std::optional<std::string>;
  struct Case {
    O def;
    V compared;
    O checkbox;
    V want;
    bool truth_only;
  } cases[] = {
      {std::nullopt, {"2"}, std::nullopt, {"0", "1", "2"}, false},
      {"1", {}, std::nullopt, {""}, true},
      {std::nullopt, {}, "Yes", {"Yes"}, true},
      {std::nullopt, {}, std::nullopt, {"1"}, true},
      {"0", {"0", "1", "5", "6", "7", "8"}, std::nullopt, {"", "1", "5", "6", "7", "8"}, false},
      {std::nullopt,
       {"2", "3", "4", "5", "6"},
       std::nullopt,
       {"0", "1", "2", "3", "4", "5"},
       false},
      {"", {}, std::nullopt, {"1"}, true},
  };
  // Without compared values the result is truth_only. A default is not proposed again: "0" is
  // replaced by "" in the fifth case, while an empty default acts like none. Comparing with 2 to 6
  // would give seven values once 0 and 1 are added, but 6 is dropped and six remain.
  for (const auto& c : cases) {
    CandidateValues got = property_candidate_values(c.def, c.compared, c.checkbox);
    EXPECT_EQ(got.values, c.want);
    EXPECT_EQ(got.truth_only, c.truth_only);
  }
}

TEST(MsiSilentOptions, WhichNamesCount) {
  EXPECT_TRUE(is_public_property("INSTALLDESKTOPSHORTCUT"));
  EXPECT_TRUE(is_public_property("A1_B"));
  EXPECT_FALSE(is_public_property("InstallDir"));
  EXPECT_FALSE(is_public_property("lower"));
  EXPECT_FALSE(is_public_property("_1"));
  for (const char* n : {"ALLUSERS", "INSTALLLEVEL", "ARPNOREPAIR", "MSIFASTINSTALL",
                        "WIXUI_INSTALLDIR", "WIX_UPGRADE_DETECTED"}) {
    EXPECT_TRUE(is_standard_property(n)) << n;
  }
  EXPECT_FALSE(is_standard_property("WIXFOO"));
  EXPECT_FALSE(is_standard_property("Msi"));

  PropertyUses uses;
  uses.package_set = {"INSTALLFOLDER", "FOUND"};
  for (const char* n : {"InstallDir", "lower", "REMOVE", "OLDERVERSIONBEINGUPGRADED", "sourcedir",
                        "INSTALLFOLDER", "FOUND", "ALLUSERS"}) {
    record_property_use(uses, n, "component condition", std::nullopt, {});
  }
  EXPECT_TRUE(uses.records.empty());

  // Three uses fold into one record with duplicates removed, and the use without a value adds
  // none. FOUND gets no record of its own, yet is kept as a search tested together with SHORTCUT.
  record_property_use(uses, "SHORTCUT", "component condition", std::nullopt, {"FOUND"});
  record_property_use(uses, "SHORTCUT", "component condition", std::string("1"), {});
  record_property_use(uses, "SHORTCUT", "launch condition", std::string("1"), {"FOUND"});
  const SettableProperty& r = uses.records.at("SHORTCUT");
  EXPECT_EQ(r.used_in, (std::vector<std::string>{"component condition", "launch condition"}));
  EXPECT_EQ(r.values, (std::vector<std::string>{"1"}));
  EXPECT_EQ(r.tested_with_searches, (std::vector<std::string>{"FOUND"}));
}

}  // namespace
}  // namespace tarnsight::msi
