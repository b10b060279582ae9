/*
 * Checks how the type number of a custom action splits into what it does, where its code comes
 * from and its option flags. The low six bits choose the kind and source and the higher bits are
 * flags, so the test values are a base type with flags added.
 */
#include "families/msi/custom_action_type.h"

#include <gtest/gtest.h>

namespace tarnsight::msi {
namespace {

using K = CustomActionKind;
using S = CustomActionSource;

TEST(MsiCustomActionType, DecodesKindSourceAndFlags) {
  auto t51 = decode_custom_action_type(51);
  EXPECT_EQ(t51.kind, K::set_property);
  EXPECT_FALSE(t51.code_source);
  EXPECT_FALSE(t51.deferred || t51.rollback || t51.commit || t51.no_impersonate ||
               t51.continue_on_error || t51.asynchronous || t51.script_64bit || t51.ts_aware);

  EXPECT_EQ(decode_custom_action_type(35).kind, K::set_directory);
  // 307 is 51 + 256. The 256 bit means rollback only together with the deferred bit, 1024, which
  // is missing here.
  auto t307 = decode_custom_action_type(307);
  EXPECT_EQ(t307.kind, K::set_property);
  EXPECT_FALSE(t307.rollback);

  // 3090 is 18 + 1024 + 2048: an installed program, deferred and without impersonation.
  auto t3090 = decode_custom_action_type(3090);
  EXPECT_EQ(t3090.kind, K::exe);
  EXPECT_EQ(t3090.code_source, S::installed_file);
  EXPECT_TRUE(t3090.deferred && t3090.no_impersonate);
  EXPECT_FALSE(t3090.rollback || t3090.commit);

  // 1793 is 1 + 256 + 512 + 1024, so with the deferred bit present both rollback and commit count.
  auto t1793 = decode_custom_action_type(1793);
  EXPECT_EQ(t1793.kind, K::dll);
  EXPECT_EQ(t1793.code_source, S::binary_table);
  EXPECT_TRUE(t1793.deferred && t1793.rollback && t1793.commit);

  EXPECT_TRUE(decode_custom_action_type(65).continue_on_error);
  EXPECT_TRUE(decode_custom_action_type(129).asynchronous);
  auto t1022 = decode_custom_action_type(0x1022);
  EXPECT_EQ(t1022.code_source, S::directory);
  EXPECT_TRUE(t1022.script_64bit);
  EXPECT_TRUE(decode_custom_action_type(0x2022).ts_aware);

  // The sign bit must not disturb decoding: the low six bits are still 51, and raw_type keeps all
  // 32 bits as unsigned.
  auto negative = decode_custom_action_type(static_cast<int32_t>(0x80000033u));
  EXPECT_EQ(negative.kind, K::set_property);
  EXPECT_EQ(negative.raw_type, 0x80000033u);
}

TEST(MsiCustomActionType, UnlistedTypesAreOther) {
  for (int t : {0, 3, 4, 8, 16, 20, 24, 33, 36, 40, 49, 52, 55, 63}) {
    auto d = decode_custom_action_type(t);
    EXPECT_EQ(d.kind, K::other) << t;
    EXPECT_FALSE(d.code_source) << t;
  }
  EXPECT_EQ(decode_custom_action_type(7).kind, K::nested_install);
  EXPECT_EQ(decode_custom_action_type(39).kind, K::nested_install);
  EXPECT_EQ(decode_custom_action_type(19).kind, K::error);
  EXPECT_EQ(decode_custom_action_type(37).code_source, S::inline_text);
  EXPECT_EQ(decode_custom_action_type(54).code_source, S::property);
}

}  // namespace
}  // namespace tarnsight::msi
