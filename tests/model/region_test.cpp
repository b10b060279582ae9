/*
 * Builds trees of regions, each a start and a length, and compares the whole tree at once as a
 * string. Regions go in one by one through region_insert, where the order of arrival shapes the
 * tree, or as a batch through insert_sorted_regions, which puts containers ahead of their
 * contents. The last test checks the sort by itself, including what happens to ties.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/build.h"

namespace tarnsight {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

// The kind matters only to the sort test, which uses it to tell equal ranges apart.
Region region(uint64_t start, uint64_t length, std::string kind = {}) {
  Region r;
  r.start = start;
  r.length = length;
  r.kind = std::move(kind);
  return r;
}

// "(0,64)[(60,4)], (100,10)": siblings joined by ", ", children in brackets.
std::string shape(const std::vector<Region>& list) {
  std::string out;
  for (const Region& r : list) {
    if (!out.empty()) out += ", ";
    out += "(" + std::to_string(r.start) + "," + std::to_string(r.length) + ")";
    if (!r.children.empty()) out += "[" + shape(r.children) + "]";
  }
  return out;
}

// The pairs are inserted in the order given, with no sorting first, so a container listed after
// its content ends up as its sibling.
std::vector<Region> insert_in_order(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  std::vector<Region> tree;
  for (auto [s, l] : ranges) region_insert(tree, region(s, l));
  return tree;
}

TEST(RegionTree, InsertPlacesEachRegion) {
  const struct {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const char* tree;
  } cases[] = {
      {{{5, 1}}, "(5,1)"},
      {{{0, 64}, {60, 4}}, "(0,64)[(60,4)]"},  // inclusive at the end
      {{{0, 64}, {0, 64}}, "(0,64), (0,64)"},  // same range: sibling after
      {{{0, 64}, {0, 16}}, "(0,64)[(0,16)]"},
      {{{0, 16}, {0, 64}}, "(0,16), (0,64)"},  // never moved under a later region
      {{{0, 64}, {64, 0}}, "(0,64)[(64,0)]"},
      {{{100, 10}, {0, 10}, {50, 10}}, "(0,10), (50,10), (100,10)"},
      // Overlapping siblings: the first in list order takes it.
      {{{0, 20}, {10, 20}, {12, 4}}, "(0,20)[(12,4)], (10,20)"},
      // Descends level by level; the same start goes after the equal starts.
      {{{0, 100}, {10, 50}, {20, 5}, {10, 5}, {10, 5}}, "(0,100)[(10,50)[(10,5), (10,5), (20,5)]]"},
      {{{50, 10}, {0, 10}, {50, 5}, {60, 1}, {20, 1}}, "(0,10), (20,1), (50,10)[(50,5)], (60,1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(insert_in_order(c.ranges)), c.tree) << c.tree;
}

// Plain addition would give kMax - 9 + 20 = 10, which is below 64 and could pass for an end inside
// (0,64).
TEST(RegionTree, HugeRangesDoNotWrap) {
  // An end past 2^64 - 1 counts as 2^64 - 1, not as a small number.
  EXPECT_EQ(shape(insert_in_order({{0, 64}, {kMax - 9, 20}})),
            "(0,64), (" + std::to_string(kMax - 9) + ",20)");
  EXPECT_EQ(shape(insert_in_order({{kMax - 9, 20}, {kMax - 5, 1}})),
            "(" + std::to_string(kMax - 9) + ",20)[(" + std::to_string(kMax - 5) + ",1)]");
  EXPECT_EQ(shape(insert_in_order({{0, kMax}, {kMax, kMax}})),
            "(0," + std::to_string(kMax) + ")[(" + std::to_string(kMax) + "," +
                std::to_string(kMax) + ")]");
  EXPECT_EQ(shape(insert_in_order({{16, kMax}, {0, 8}})),
            "(0,8), (16," + std::to_string(kMax) + ")");
}

TEST(RegionTree, SortThenInsert) {
  std::vector<Region> tree;
  // Equal starts need the longer region first: (0,64) must be in place before (0,16) for nesting.
  // (64,0) then sits on the inclusive end of both (0,64) and (60,4), and goes to the deeper one.
  insert_sorted_regions(
      tree, {region(100, 10), region(0, 64), region(60, 4), region(0, 16), region(64, 0)});
  EXPECT_EQ(shape(tree), "(0,64)[(0,16), (60,4)[(64,0)]], (100,10)");

  // Into a tree that already holds regions.
  insert_sorted_regions(tree, {region(104, 2), region(100, 8)});
  EXPECT_EQ(shape(tree), "(0,64)[(0,16), (60,4)[(64,0)]], (100,10)[(100,8)[(104,2)]]");
}

TEST(RegionTree, SortIsStable) {
  std::vector<Region> list = {region(8, 1, "a"), region(0, 4, "b"), region(8, 1, "c"),
                              region(0, 9, "d"), region(8, 2, "e"), region(8, 1, "f")};
  sort_regions(list);
  std::string kinds;
  for (const Region& r : list) kinds += r.kind;
  // Start ascending, then length descending: d (9) comes before b (4), and e (2) before a, c and
  // f, which tie and keep their input order.
  EXPECT_EQ(kinds, "dbeacf");
  // Longer lists keep the same order.
  std::vector<Region> many;
  // Ten regions share each start, with the original index as kind. A short list could come out in
  // order by luck even from an unstable sort.
  for (int i = 0; i < 50; ++i)
    many.push_back(region(static_cast<uint64_t>(i % 5), 1, std::to_string(i)));
  sort_regions(many);
  for (size_t i = 1; i < many.size(); ++i) {
    ASSERT_LE(many[i - 1].start, many[i].start);
    if (many[i - 1].start == many[i].start) {
      EXPECT_LT(std::stoi(many[i - 1].kind), std::stoi(many[i].kind));
    }
  }
}

}  // namespace
}  // namespace tarnsight
