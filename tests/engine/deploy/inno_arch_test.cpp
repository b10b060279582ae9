/*
 * Checks two text readers: one answers an Inno Setup architecture expression for a given machine
 * type, the other turns a Windows NT version text into numbers. Both work from tables, where one
 * text goes in, the result is compared with a fixed answer, and the text is attached to a failure.
 * Text that breaks the grammar has an answer of its own, apart from a plain no.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/deploy.h"

namespace tarnsight {
namespace {

constexpr ArchAnswer Y = ArchAnswer::Yes, N = ArchAnswer::No, U = ArchAnswer::Unreadable;

// Malformed text is Unreadable for all three machines even where its readable half would settle
// the matter: "x64 or banana" does not become Yes on x64. Two names side by side count as "or",
// and ia64 is a known name that fits none of the three.
TEST(InnoArchitecture, ExpressionsForEachArchitecture) {
  struct Case {
    const char* expression;
    ArchAnswer x86, x64, arm64;
  };
  const Case cases[] = {
      {"", Y, Y, Y},
      {"  Any ", Y, Y, Y},
      {"none", N, N, N},
      {"none (32-bit install mode)", N, N, N},
      {"x64 arm64", N, Y, Y},
      {"x64 or banana", U, U, U},
      {"not x86", N, Y, Y},
      {"(x64", U, U, U},
      {"x64)", U, U, U},
      {"ia64", N, N, N},
      {"X64Compatible and not Arm64", N, Y, N},
      {"(x86os or x64os) and not (win64 and arm32compatible)", Y, Y, N},
      {"x86compatible", Y, Y, Y},
      {"amd64 or", U, U, U},
      {"x64 and", U, U, U},
      {"not", U, U, U},
      {"win64", N, Y, Y},
      {"x64\tor\u00a0arm64", N, Y, Y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(inno_architecture_allowed(c.expression, InnoArch::X86), c.x86);
    EXPECT_EQ(inno_architecture_allowed(c.expression, InnoArch::X64), c.x64);
    EXPECT_EQ(inno_architecture_allowed(c.expression, InnoArch::Arm64), c.arm64);
  }
}

// Parentheses and "not" may each nest 64 deep, and level 65 is Unreadable. Sixty-four "not"s
// cancel out, so x86 stays Yes.
TEST(InnoArchitecture, NestingBeyondTheLimitIsUnreadableWithoutDeepRecursion) {
  std::string ok;
  for (int i = 0; i < 64; ++i) ok += "(";
  ok += "x64";
  for (int i = 0; i < 64; ++i) ok += ")";
  EXPECT_EQ(inno_architecture_allowed(ok, InnoArch::X64), ArchAnswer::Yes);
  EXPECT_EQ(inno_architecture_allowed("(" + ok + ")", InnoArch::X64), ArchAnswer::Unreadable);

  std::string nots;
  for (int i = 0; i < 64; ++i) nots += "not ";
  EXPECT_EQ(inno_architecture_allowed(nots + "x86", InnoArch::X86), ArchAnswer::Yes);
  EXPECT_EQ(inno_architecture_allowed("not " + nots + "x86", InnoArch::X86),
            ArchAnswer::Unreadable);

  const std::string deep = std::string(100000, '(') + "x64" + std::string(100000, ')');
  EXPECT_EQ(inno_architecture_allowed(deep, InnoArch::X64), ArchAnswer::Unreadable);
}

// Two or three numbers of at most 32 bits each are accepted. A missing third one reads as 0, so "
// 6.1 " gives 6.1.0.
TEST(InnoArchitecture, NtVersions) {
  struct Case {
    const char* text;
    std::optional<NtVersion> want;
  };
  const Case cases[] = {
      {"10.0.17763", NtVersion{10, 0, 17763}},
      {" 6.1 ", NtVersion{6, 1, 0}},
      {"+10.+0", NtVersion{10, 0, 0}},
      {"4294967295.0", NtVersion{4294967295u, 0, 0}},
      {"4294967296.0", std::nullopt},
      {"10", std::nullopt},
      {"10.0.1.2", std::nullopt},
      {"10..1", std::nullopt},
      {"-1.0", std::nullopt},
      {"+.1", std::nullopt},
      {"++1.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_nt_version(c.text), c.want);
  }
}

}  // namespace
}  // namespace tarnsight
