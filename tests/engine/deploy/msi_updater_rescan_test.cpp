/*
 * Checks how candidate values for a package's properties are tried to find one that turns its
 * updater off. A fake package supplies the properties, answers each re-scan with a prepared report
 * and records the value asked for. The code under test compares those reports with the default one
 * and writes what it confirmed into the Updater passed in. The tests then look at the order of the
 * tries, the limit on them, and the switches, parts and note left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy_kit.h"
#include "engine/updater/rescan.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

// The compared values are the ones the package's conditions test for. A default of nullopt means
// the property has none, which changes the candidates: the empty value is tried just where there
// is a default to clear.
msi::SettableProperty property(std::string name, std::vector<std::string> compared,
                               std::optional<std::string> default_value = std::nullopt) {
  msi::SettableProperty p;
  p.name = std::move(name);
  p.values = std::move(compared);
  p.default_value = std::move(default_value);
  return p;
}

// A package whose re-scans are answered by `rescan` and counted.
struct Fake {
  msi::MsiOptions options;
  std::function<Report(const ScanRequest&)> rescan = [](const ScanRequest&) {
    return kind_report("msi");
  };
  std::vector<std::string> tried;

  // The callbacks hold a pointer to this Fake, so it has to outlive them. They are given by
  // position: read the properties, scan with one value set, look for an updater, which here finds
  // none.
  UpdaterRescanOps ops() {
    return {
        [this](const std::string&, const std::vector<std::string>&)
            -> Expected<msi::MsiOptions, std::string> { return options; },
        [this](const std::string&, const ScanRequest& request) {
          // These hold for each re-scan: the costly or nested steps are switched off, and the
          // caller's transforms are passed on unchanged.
          EXPECT_TRUE(request.skip_signature);
          EXPECT_TRUE(request.no_updater_rescan);
          EXPECT_FALSE(request.display_name);
          EXPECT_EQ(request.transforms, std::vector<std::string>{"t.mst"});
          // Recorded unquoted as NAME=value, so an empty value shows up as "MYFLAG=". A request
          // without a property would throw here.
          tried.push_back(request.properties.at(0).first + "=" + request.properties.at(0).second);
          return rescan(request);
        },
        [](const Report&) { return std::optional<Updater>(); }};
  }
};

// Entries made with the same name share summary and target, which lets a line in a re-scan be
// recognised as the one in the default report.
Change startup(std::string name, std::optional<std::string> condition = std::nullopt) {
  return make_change(ChangeCategory::StartsAtSignIn, "Adds startup entry '" + name + "' (Run)",
                     std::string("C:\\App\\") + name + ".exe", std::move(condition));
}

// The note is filled in beforehand, so a test can tell whether a confirmed switch cleared it.
Updater with_parts(std::vector<UpdaterPart> parts) {
  Updater u;
  u.parts = std::move(parts);
  u.note = "No switch found in the package that turns it off.";
  return u;
}

// Five properties with the candidates 0, 1 and x would make 15 tries. The limit of 12 is used up
// by the first four, so UPDATE_D is never reached and its part keeps its text.
TEST(MsiUpdaterRescan, StopsAfterTwelveRescans) {
  Fake fake;
  for (const char* name : {"AUTOUPDATE", "UPDATE_A", "UPDATE_B", "UPDATE_C", "UPDATE_D"}) {
    fake.options.properties.push_back(property(name, {"x"}));
  }
  fake.options.unread.push_back({"UPDATE_D", "1", false});
  Report report = kind_report("msi");
  report.changes.push_back(startup("AppUpdater"));
  Updater u = with_parts({{"option", "Property UPDATE_D (default 1)", Certainty::Likely}});
  // Every re-scan still has the startup entry: nothing is confirmed.
  fake.rescan = [&](const ScanRequest&) { return report; };
  confirm_msi_updater_switches("p.msi", report, u, {"t.mst"}, fake.ops());
  EXPECT_EQ(fake.tried.size(), 12u);
  EXPECT_EQ(fake.tried.back(), "UPDATE_C=x");
  EXPECT_TRUE(u.switches.empty());
  EXPECT_EQ(u.parts[0].what, "Property UPDATE_D (default 1)");
  EXPECT_TRUE(u.note);
}

// MYFLAG goes first although it is listed second, because the updater's own startup line names it
// in its condition. Its default 1 is skipped, which leaves 0, 2 and then the empty value.
// AAA_UPDATES has no default and gets 0, 1 and 2.
TEST(MsiUpdaterRescan, ConditionWordsFirstAndEmptyValueLast) {
  Fake fake;
  fake.options.properties = {property("AAA_UPDATES", {"2"}), property("MYFLAG", {"2"}, "1")};
  Report report = kind_report("msi");
  report.changes.push_back(
      startup("AppUpdater", "Only if MYFLAG=\"1\" (true on a default install)"));
  Updater u = with_parts({{"startup", "Startup entry 'AppUpdater'", Certainty::Likely, true},
                          {"option", "Property MYFLAG (default 1)", Certainty::Likely}});
  fake.rescan = [&](const ScanRequest& request) {
    Report r = kind_report("msi");
    // The updater disappears for the empty value alone. The line added here has no condition,
    // unlike the one in the default report, and still counts as the same entry.
    if (request.properties[0] != std::pair<std::string, std::string>{"MYFLAG", ""}) {
      r.changes.push_back(startup("AppUpdater"));
    }
    return r;
  };
  confirm_msi_updater_switches("p.msi", report, u, {"t.mst"}, fake.ops());
  EXPECT_EQ(fake.tried,
            (std::vector<std::string>{"MYFLAG=0", "MYFLAG=2", "MYFLAG=", "AAA_UPDATES=0",
                                      "AAA_UPDATES=1", "AAA_UPDATES=2"}));
  ASSERT_EQ(u.switches.size(), 1u);
  EXPECT_EQ(u.switches[0].setting, "MYFLAG=\"\"");
  EXPECT_EQ(u.switches[0].effect,
            "Turns the updater off: leaves out the startup entry 'AppUpdater'");
  EXPECT_EQ(u.switches[0].basis,
            "Re-analysed with MYFLAG=: the package's own conditions leave the updater out.");
  // One confirmed switch clears the note and removes the option part for MYFLAG, since the switch
  // now says more. The startup part stays.
  EXPECT_FALSE(u.note);
  ASSERT_EQ(u.parts.size(), 1u);
  EXPECT_EQ(u.parts[0].kind, "startup");
}

// The wording depends on what went missing: a program part without lines names the program, a
// single line without a program part is named by its kind, and other mixes are counted, even when
// the count is 1.
TEST(MsiUpdaterRescan, BecauseTexts) {
  struct Case {
    std::vector<Change> lines;
    bool program;
    const char* effect;
  };
  const Case cases[] = {
      {{}, true, "Turns the updater off: the updater program is no longer installed"},
      {{startup("AppUpdater")},
       true,
       "Turns the updater off: leaves out all 1 of the updater's lines"},
      {{startup("AppUpdater"), startup("Updater2"), startup("Updater3")},
       false,
       "Turns the updater off: leaves out all 3 of the updater's lines"},
      {{make_change(ChangeCategory::Downloads, "Downloads 'updater'")},
       false,
       "Turns the updater off: leaves out the download"},
  };
  for (const auto& c : cases) {
    Fake fake;
    // No compared values and a default of 1 leave one candidate, the empty value. The fake's
    // standard re-scan has no changes, so that single try confirms the switch.
    fake.options.properties = {property("AUTOUPDATE", {}, "1")};
    Report report = kind_report("msi");
    report.changes = c.lines;
    Updater u = with_parts({});
    if (c.program)
      u.parts.push_back({"program", "Updater program C:\\updater.exe", Certainty::Likely, true});
    confirm_msi_updater_switches("p.msi", report, u, {"t.mst"}, fake.ops());
    ASSERT_EQ(u.switches.size(), 1u) << c.effect;
    EXPECT_EQ(u.switches[0].effect, c.effect);
    EXPECT_EQ(fake.tried, std::vector<std::string>{"AUTOUPDATE="});
  }
  // Only option parts: never confirmed, and a value with a blank is quoted in
  // the setting only.
  Fake fake;
  fake.options.properties = {property("AUTOUPDATE", {"a b"})};
  fake.rescan = [](const ScanRequest&) { return kind_report("msi"); };
  Updater options_only =
      with_parts({{"option", "Property AUTOUPDATE (default )", Certainty::Likely}});
  // Neither report has an updater line and the sole part is an option, so there is nothing whose
  // absence could prove that the switch works. All three values are still tried.
  confirm_msi_updater_switches("p.msi", kind_report("msi"), options_only, {"t.mst"}, fake.ops());
  EXPECT_TRUE(options_only.switches.empty());
  EXPECT_EQ(fake.tried,
            (std::vector<std::string>{"AUTOUPDATE=0", "AUTOUPDATE=1", "AUTOUPDATE=a b"}));

  Fake blank;
  blank.options.properties = {property("AUTOUPDATE", {"a b"})};
  Report report = kind_report("msi");
  report.changes.push_back(startup("AppUpdater"));
  blank.rescan = [&](const ScanRequest& request) {
    // Just "a b" makes the startup line go away, so 0 and 1 are tried first without success.
    return request.properties[0].second == "a b" ? kind_report("msi") : report;
  };
  Updater u = with_parts({});
  confirm_msi_updater_switches("p.msi", report, u, {"t.mst"}, blank.ops());
  ASSERT_EQ(u.switches.size(), 1u);
  EXPECT_EQ(u.switches[0].setting, "AUTOUPDATE=\"a b\"");
  EXPECT_EQ(u.switches[0].basis,
            "Re-analysed with AUTOUPDATE=a b: the package's own conditions leave the updater out.");
}

}  // namespace
}  // namespace tarnsight
