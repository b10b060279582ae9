// Structure maps of reports listing very many located payloads.
#include <gtest/gtest.h>

#include <string>

#include "engine/regions.h"
#include "model/report.h"

namespace tarnsight {
namespace {

// 100,000 disjoint payloads: the map takes the first kPayloadRegionLimit of
// them, in file order, and leaves the payload list whole (inserting them all
// took minutes).
TEST(StructureMapHostile, PayloadRegionsStopAtTheLimit) {
  Report r;
  r.file.size = 1000000;
  for (uint64_t i = 0; i < 100000; ++i) {
    Payload p;
    p.name = "p" + std::to_string(i);
    p.kind = "msix";
    p.offset = 10 * (99999 - i);  // last in the file first
    p.size = 4;
    r.payloads.push_back(std::move(p));
  }
  content_regions(r);
  ASSERT_EQ(r.regions.size(), kPayloadRegionLimit);
  EXPECT_EQ(r.payloads.size(), 100000u);
  EXPECT_EQ(r.regions.front().label, "p" + std::to_string(kPayloadRegionLimit - 1));
  EXPECT_EQ(r.regions.back().label, "p0");
  EXPECT_EQ(r.regions.back().start, 999990u);
}

}  // namespace
}  // namespace tarnsight
