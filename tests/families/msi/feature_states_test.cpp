/*
 * Checks how each feature's default state is worked out from its level, its Condition rows, its
 * advertised flag and its parents. compute_feature_default_states writes the result into the
 * features of the context it is given, so it has to run again after a level or feature changes.
 * The helper starts each row as unknown, which means that a true or false read back was really
 * computed.
 */
#include "families/msi/feature_states.h"

#include <gtest/gtest.h>

namespace tarnsight::msi {
namespace {

constexpr auto T = ConditionValue::True;
constexpr auto F = ConditionValue::False;
constexpr auto U = ConditionValue::Unknown;

FeatureRow feature(int32_t level, std::optional<std::string> parent = std::nullopt,
                   bool advertised = false) {
  return {"", std::move(parent), level, advertised, U};
}

ConditionValue state(const MsiContext& ctx, const std::string& id) {
  return ctx.features.at(id).default_state;
}

TEST(MsiFeatureStates, LevelsAgainstInstallLevel) {
  MsiContext ctx;
  ctx.features = {{"L1", feature(1)}, {"L2", feature(2)}, {"L0", feature(0)}, {"L3", feature(3)}};
  compute_feature_default_states(ctx, {});
  EXPECT_EQ(state(ctx, "L1"), T);
  EXPECT_EQ(state(ctx, "L2"), F);
  EXPECT_EQ(state(ctx, "L0"), F);
  // A feature is on when its level is from 1 up to the install level, so 3 now passes and 4
  // doesn't; level 0 is off whatever the install level.
  ctx.install_level = 3;
  compute_feature_default_states(ctx, {});
  EXPECT_EQ(state(ctx, "L3"), T);
  ctx.features["L4"] = feature(4);
  compute_feature_default_states(ctx, {});
  EXPECT_EQ(state(ctx, "L4"), F);
}

TEST(MsiFeatureStates, ConditionTableRows) {
  MsiContext ctx;
  ctx.install_time_properties = {"FOUND"};
  ctx.features = {{"Lift", feature(100)},
                  {"Search", feature(100)},
                  {"Off", feature(1)},
                  {"Adv", feature(1, std::nullopt, true)},
                  {"AdvU", feature(1, std::nullopt, true)}};
  // A row whose condition is true replaces the level: Lift goes from 100 to 1 and turns on, Off
  // goes from 1 to 0. FOUND is known only at install time, so Search and AdvU stay unknown.
  compute_feature_default_states(
      ctx,
      {{"Lift", 1, "VersionNT64"}, {"Search", 1, "FOUND"}, {"Off", 0, "1"}, {"AdvU", 1, "FOUND"}});
  EXPECT_EQ(state(ctx, "Lift"), T);
  EXPECT_EQ(state(ctx, "Search"), U);
  EXPECT_EQ(state(ctx, "Off"), F);
  EXPECT_EQ(state(ctx, "Adv"), F);
  EXPECT_EQ(state(ctx, "AdvU"), U);
}

TEST(MsiFeatureStates, ParentsAndCycles) {
  MsiContext ctx;
  ctx.install_time_properties = {"FOUND"};
  ctx.features = {{"High", feature(200)},
                  {"UnderHigh", feature(1, "High")},
                  {"Dep", feature(1)},
                  {"UnderDep", feature(1, "Dep")},
                  {"DepChild", feature(1, "High")},
                  {"Self", feature(1, "Self")},
                  {"Orphan", feature(1, "Ghost")},
                  {"A", feature(1, "B")},
                  {"B", feature(1, "A")},
                  {"C", feature(1, "D")},
                  {"D", feature(5, "C")}};
  compute_feature_default_states(ctx, {{"Dep", 1, "FOUND"}, {"DepChild", 1, "FOUND"}});
  EXPECT_EQ(state(ctx, "UnderHigh"), F);
  EXPECT_EQ(state(ctx, "UnderDep"), U);
  // Its own state is unknown, but a parent that is off settles it.
  EXPECT_EQ(state(ctx, "DepChild"), F);
  // A feature that names itself as parent counts as a root.
  EXPECT_EQ(state(ctx, "Self"), T);
  EXPECT_EQ(state(ctx, "Orphan"), U);
  EXPECT_EQ(state(ctx, "A"), U);
  EXPECT_EQ(state(ctx, "B"), U);
  // D's level of 5 is above the install level, so D is off and takes C with it; A and B have
  // nothing to settle their loop.
  EXPECT_EQ(state(ctx, "C"), F);
  EXPECT_EQ(state(ctx, "D"), F);
}

}  // namespace
}  // namespace tarnsight::msi
