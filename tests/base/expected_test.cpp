/*
 * Checks that TRY and TRY_ASSIGN leave the enclosing function with the error of a failed call, and
 * carry on with the value otherwise.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnsight {
namespace {

Expected<int, std::string> number(int n) {
  if (n < 0) return unexpected(std::string("negative"));
  return n;
}

Expected<void, std::string> check(int n) {
  if (n < 0) return unexpected(std::string("negative"));
  return {};
}

struct Pair {
  int first = 0;
  int second = 0;
};

// Reads two numbers through every form of the early returns.
Expected<Pair, std::string> pair_of(int a, int b, bool checked) {
  Pair p;
  // Used as the body of an if without braces, so TRY has to expand to a single statement.
  if (checked) TRY(check(a));
  TRY_ASSIGN(p.first, number(a));
  // This form declares its variable, which must still be in scope on the next line.
  TRY_ASSIGN(auto second, number(b));
  p.second = second;
  return p;
}

TEST(Expected, EarlyReturnsHandTheErrorOn) {
  auto ok = pair_of(1, 2, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, 1);
  EXPECT_EQ(ok->second, 2);
  // The rows fail in turn in check(a), in number(a) and in number(b).
  for (auto [a, b, checked] : {std::tuple{-1, 2, true}, {-1, 2, false}, {1, -2, true}}) {
    auto failed = pair_of(a, b, checked);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "negative");
  }
}

}  // namespace
}  // namespace tarnsight
