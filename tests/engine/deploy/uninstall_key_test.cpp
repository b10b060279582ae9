/*
 * Checks how find_uninstall_key picks a registry uninstall key out of a list of changes. One test
 * feeds it single targets and compares the root, the key path and the WOW6432Node flag; the other
 * gives it several changes and checks which one is chosen.
 */
#include <gtest/gtest.h>

#include "deploy_kit.h"
#include "engine/deploy.h"

namespace tarnsight {
namespace {

using testing::make_change;

TEST(UninstallKey, TargetsTable) {
  struct Case {
    const char* target;
    const char* key;  // nullptr: no hit
    const char* root;
    bool wow;
  };
  // Matching ignores case, but the key keeps its spelling and only the root is turned to upper
  // case. A WOW6432Node segment is taken out of the key and reported through the flag instead. Of
  // two targets split by a semicolon the first is used. Uninstall must be a whole segment, so
  // UninstallApp is no hit. In the last row the fourth byte falls inside a two-byte UTF-8
  // character, so the root can't be cut off by length alone.
  const Case cases[] = {
      {"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App_is1",
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App_is1", "HKLM", true},
      {"hklm\\Software\\Microsoft\\Windows\\CurrentVersion\\UNINSTALL\\App",
       "Software\\Microsoft\\Windows\\CurrentVersion\\UNINSTALL\\App", "HKLM", false},
      {"Hkcu\\Software\\wow6432node\\X\\Uninstall\\\\App", "Software\\X\\Uninstall\\\\App", "HKCU",
       true},
      {"  HKCU\\Software\\Uninstall\\A ; HKLM\\Software\\Uninstall\\B", "Software\\Uninstall\\A",
       "HKCU", false},
      {"HKCR\\Software\\Uninstall\\App", nullptr, "", false},
      {"HKU\\S-1\\Software\\Uninstall\\App", nullptr, "", false},
      {"HKLM\\Software\\Vendor\\App", nullptr, "", false},
      {"HKLM\\Software\\UninstallApp\\x", nullptr, "", false},
      {"HKLM\xC3\xA9\\Software\\Uninstall\\x", nullptr, "", false},
      {"HKL\xC3\xA9\\Uninstall\\x", nullptr, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto hit =
        find_uninstall_key({make_change(ChangeCategory::UninstallEntry, "entry", c.target)});
    ASSERT_EQ(hit.has_value(), c.key != nullptr);
    if (!hit) continue;
    EXPECT_EQ(hit->key, c.key);
    EXPECT_EQ(hit->root, c.root);
    EXPECT_EQ(hit->wow6432_node, c.wow);
  }
}

// The first three changes each fail for one reason: a task unchecked by default, the wrong
// category, no target. "decided at install time" doesn't rule a change out, so Good wins before
// Late is reached, and the hit carries that change's evidence.
TEST(UninstallKey, FirstQualifyingChangeWins) {
  Change off = make_change(ChangeCategory::UninstallEntry, "a", "HKLM\\Software\\Uninstall\\Off",
                           "Only if task 'x' (unchecked by default)");
  Change registry = make_change(ChangeCategory::Registry, "b", "HKLM\\Software\\Uninstall\\Reg");
  Change no_target = make_change(ChangeCategory::UninstallEntry, "c");
  Change good = make_change(ChangeCategory::UninstallEntry, "d", "HKLM\\Software\\Uninstall\\Good",
                            "decided at install time");
  good.evidence.push_back(evidence_from("the change"));
  Change later =
      make_change(ChangeCategory::UninstallEntry, "e", "HKLM\\Software\\Uninstall\\Late");
  const auto hit = find_uninstall_key({off, registry, no_target, good, later});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, "Software\\Uninstall\\Good");
  EXPECT_EQ(hit->evidence, good.evidence);
}

}  // namespace
}  // namespace tarnsight
