/*
 * Checks how installer condition text is judged true, false or unknown against an MsiContext, and
 * how that verdict becomes a sentence on when a component installs. Each test fills a context by
 * hand with properties, features and components, then passes it to the evaluating and describing
 * functions. Evaluation also keeps its working state in that context: the components being
 * evaluated, the nesting depth and the number of lookups. Several tests therefore check that the
 * set of components is empty afterwards, so that one evaluation leaves nothing behind for the
 * next.
 */
#include "families/msi/condition.h"

#include <gtest/gtest.h>

#include "support/cpu_time.h"

namespace tarnsight::msi {
namespace {

constexpr auto T = ConditionValue::True;
constexpr auto F = ConditionValue::False;
constexpr auto U = ConditionValue::Unknown;

TEST(MsiCondition, DefaultInstallTable) {
  MsiContext ctx;
  ctx.properties = {{"Ten", "10"}, {"Yes", "YES"}, {"A.B", "1"}, {"Set", "0"}, {"a", "1"}};
  ctx.features["F1"].default_state = T;
  // C belongs only to a feature that is off, so a default install takes no action on it and "$C =
  // -1" holds.
  ctx.components["C"] = {"DIR", {"Off"}, std::nullopt, std::nullopt, 0};
  ctx.features["Off"].default_state = F;
  // Unknown spreads unless the other operand settles the result: "Privileged OR 1" is true and
  // "Privileged AND 0" false, but "1 XOR Privileged" stays unknown. Malformed text and numbers too
  // large to hold are unknown too, not false.
  struct Case {
    std::string cond;
    // A bare property is true when it has a value, even "0", while the literal 0 is false. Quotes
    // force a text comparison: 10 > 9 as numbers, but "10" sorts before "9". Between numbers, ><
    // tests shared bits (10 & 2 is 2), and << and >> compare the high and low 16 bits.
    ConditionValue want;
  } cases[] = {
      {"", T},
      {"  \t", T},
      {"1", T},
      {"0", F},
      {"\"\"", F},
      {"NOT Installed", T},
      {"Installed", F},
      {"UPGRADINGPRODUCTCODE", F},
      {"REMOVE = \"ALL\"", F},
      {"VersionNT >= 601", T},
      {"VersionNT64", T},
      {"VersionMsi >= \"4.5\"", T},
      {"VersionMsi >= 500", F},
      {"VersionNT = \"1000\"", F},
      {"VersionNT <> \"1000\"", T},
      {"Privileged", U},
      {"privileged", U},
      {"NOT Privileged", U},
      {"Privileged OR 1", T},
      {"Privileged AND 0", F},
      {"versionnt >= 601", U},
      {"Set", T},
      {"Ten > 9", T},
      {"Ten > \"9\"", F},
      {"Yes ~= \"yes\"", T},
      {"Yes = \"yes\"", F},
      {"Yes >< \"\"", T},
      {"Unset >< \"\"", F},
      {"(Ten) = 1", U},
      {"Ten Yes", U},
      {"Ten =", U},
      {"\"open", U},
      {"-", U},
      {"~x", U},
      {"99999999999999999999", U},
      {"Ten # Yes", U},
      {"VersionNT >= 6.1", U},
      {"A.B = 1", T},
      {"a or b", T},
      {"!F1 = 2", T},
      {"?C1 = 2", T},
      {"%PATH", U},
      {"&F1 = 3", T},
      {"$C = -1", T},
      {"NOT NOT 1", T},
      {"NOT 1 = 1", F},
      {"1 XOR Privileged", U},
      {"1 EQV 1", T},
      {"0 IMP Privileged", T},
      {"1 IMP 0", F},
      {"Ten >< 2", T},
      {"Ten << 0", T},
      {"Ten >> 10", T},
      {"Yes << \"YE\"", T},
      {"Yes >> \"ES\"", T},
      {"Yes ~<> \"yes\"", F},
      {"VersionDatabase", U},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate_condition(c.cond, ctx), c.want) << c.cond;
  EXPECT_TRUE(ctx.components_in_evaluation.empty());
}

TEST(MsiCondition, UpgradePropertiesComeBeforeInstallTimeNames) {
  MsiContext ctx;
  EXPECT_EQ(evaluate_condition("WIX_UPGRADE_DETECTED", ctx), U);
  // An upgrade property is set only when a related product is found, which a default install
  // doesn't expect. Listing the name therefore turns the verdict from unknown to false.
  ctx.upgrade_properties.insert("WIX_UPGRADE_DETECTED");
  EXPECT_EQ(evaluate_condition("WIX_UPGRADE_DETECTED", ctx), F);
}

TEST(MsiCondition, ComponentWordingAndCycles) {
  MsiContext ctx;
  ctx.features["Main"] = {"Main Feature", std::nullopt, 1, false, T};
  // With an empty title, the wording falls back to the id, as in "'Adv', 'Opt'" below.
  ctx.features["Opt"] = {"", std::nullopt, 2, false, F};
  ctx.features["Adv"] = {"Adv", std::nullopt, 1, true, F};
  ctx.features["Dep"] = {"Dep", std::nullopt, 1, false, U};
  // Its condition asks for its own action, so evaluation comes back to a component already in
  // progress. That must end as unknown, not recurse.
  ctx.components["Self"] = {"D", {"Main"}, std::string("$Self = 3"), std::nullopt, 0};
  ctx.components["X64"] = {"D", {"Main"}, std::string("VersionNT64"), std::nullopt, 0};
  ctx.components["Plain"] = {"D", {"Main"}, std::nullopt, std::nullopt, 0};
  ctx.components["Orphan"] = {"D", {}, std::nullopt, std::nullopt, 0};
  ctx.components["Advertised"] = {"D", {"Adv"}, std::nullopt, std::nullopt, 0};
  // One feature is advertised and the other plainly off, so the wording for a solely advertised
  // feature doesn't apply.
  ctx.components["Mixed"] = {"D", {"Adv", "Opt"}, std::nullopt, std::nullopt, 0};
  ctx.components["Depends"] = {"D", {"Dep"}, std::nullopt, std::nullopt, 0};

  EXPECT_EQ(component_install_when(ctx, "Self").installs, U);
  EXPECT_TRUE(ctx.components_in_evaluation.empty());

  auto x64 = component_install_when(ctx, "X64");
  EXPECT_EQ(x64.installs, T);
  EXPECT_EQ(x64.text, "Only if VersionNT64 (true on a default install)");

  // No condition and a feature that is on leave nothing to explain, so there is no text at all.
  EXPECT_FALSE(component_install_when(ctx, "Plain").text);
  EXPECT_EQ(component_install_when(ctx, "Missing").text,
            "Component 'Missing' is not in the Component table");
  EXPECT_EQ(component_install_when(ctx, "Orphan").text,
            "Not in any feature (only installed by a merge module or never)");
  EXPECT_EQ(component_install_when(ctx, "Advertised").text,
            "Feature 'Adv' is advertised, so off by default: its files install the first time "
            "it's used");
  EXPECT_EQ(component_install_when(ctx, "Mixed").text,
            "Optional feature 'Adv', 'Opt', off by default");
  EXPECT_EQ(component_install_when(ctx, "Depends").text,
            "Feature 'Dep', whose default depends on install-time conditions");
  EXPECT_EQ(feature_title(ctx.features, "Nope"), "'Nope'");
}

TEST(MsiCondition, DescriptionsNameValuesAndCheckboxes) {
  MsiContext ctx;
  ctx.properties = {{"A", "1"}, {"B", std::string(45, 'x')}, {"BOX", ""}};
  ctx.checkbox_properties = {"BOX"};
  // Only neighbouring repeats are folded: A, B, A keeps both A's, while A, A becomes one.
  EXPECT_EQ(condition_property_names("A OR B OR A"), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(condition_property_names("A AND A"), (std::vector<std::string>{"A"}));
  // B has 45 characters; the description shows the first 40 and an ellipsis.
  EXPECT_EQ(describe_condition(ctx, "A OR B OR A"),
            "Only if A OR B OR A (true on a default install; package default A=1, B=" +
                std::string(40, 'x') + "\xE2\x80\xA6, A=1)");
  // The trailing tab is turned into a space, hence the two spaces before the bracket.
  EXPECT_EQ(describe_condition(ctx, "BOX = 1\t"),
            "Only if BOX = 1  (false on a default install; package default BOX=; BOX is a setup "
            "checkbox, unticked by default)");
}

TEST(MsiCondition, DeepNestingIsUnknownWithoutCrashing) {
  MsiContext ctx;
  // Nesting is refused at 256 levels: a deep condition costs no more than a
  // few times a flat one of its length.
  std::string flat = "1";
  // All three texts are 60,001 characters long: 1 + 10,000 * 6 here, 30,000 * 2 + 1 for the
  // brackets and 15,000 * 4 + 1 for the NOTs. The times below thus differ by nesting, not by
  // length.
  for (int i = 0; i < 10000; ++i) flat += " AND 1";
  const std::string parens = std::string(30000, '(') + "1" + std::string(30000, ')');
  std::string nots;
  for (int i = 0; i < 15000; ++i) nots += "NOT ";
  nots += "1";
  ConditionValue verdicts[3];
  const auto reference =
      testing::thread_cpu_time_of([&] { verdicts[0] = evaluate_condition(flat, ctx); });
  const auto deep = testing::thread_cpu_time_of([&] {
    verdicts[1] = evaluate_condition(parens, ctx);
    verdicts[2] = evaluate_condition(nots, ctx);
  });
  EXPECT_EQ(verdicts[0], T);
  EXPECT_EQ(verdicts[1], U);
  EXPECT_EQ(verdicts[2], U);
  EXPECT_TRUE(testing::at_most_times(deep, 10, reference));
  EXPECT_EQ(evaluate_condition("((((1))))", ctx), T);

  // A chain of components that each ask for the next ends at the nesting
  // limit, one lookup per level at most.
  ctx.features["Main"].default_state = T;
  for (int i = 0; i < 10000; ++i) {
    ctx.components["C" + std::to_string(i)] = {
        "D", {"Main"}, "$C" + std::to_string(i + 1) + " = 3", std::nullopt, 0};
  }
  EXPECT_EQ(evaluate_condition("$C0 = 3", ctx), U);
  EXPECT_TRUE(ctx.components_in_evaluation.empty());
  EXPECT_EQ(ctx.condition_depth, 0u);
  // Shows that the chain was really followed; with no lookups at all the upper bound would pass
  // too.
  EXPECT_GT(ctx.component_lookups, 0u);
  EXPECT_LE(ctx.component_lookups, 256u);
}

}  // namespace
}  // namespace tarnsight::msi
