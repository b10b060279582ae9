// The record writer that prints the value form's text without the value.
#include "model/json_dump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "model/json_bind.h"

namespace tarnsight {

// A record whose keys sort far from their declaration order (upper case
// before lower, a key before its own extensions), with a member whose codec
// has no writer of its own.
struct DumpSample {
  std::string zeta;
  uint64_t alpha = 0;
  std::optional<std::string> ab;
  std::vector<uint64_t> a;
  double ratio = 0;
  std::optional<std::vector<std::optional<uint64_t>>> Zed;
  bool b = false;
};

namespace json_bind {

// A number the record writers do not print themselves.
struct Ratio {
  static json value(double v) { return v; }
};

template <>
struct Record<DumpSample> {
  static constexpr std::string_view name = "struct DumpSample";
  static constexpr std::string_view length = "struct DumpSample with 7 elements";
  static constexpr auto members = std::make_tuple(
      req("zeta", &DumpSample::zeta), req("alpha", &DumpSample::alpha), opt("ab", &DumpSample::ab),
      list_if_any("a", &DumpSample::a, false),
      Member<DumpSample, double, Ratio>{"ratio", &DumpSample::ratio, Write::Always, true, false},
      opt("Zed", &DumpSample::Zed), req("b", &DumpSample::b));
};

static_assert(kDumpOrder<DumpSample> == std::array<size_t, 7>{5, 3, 2, 1, 6, 4, 0});

}  // namespace json_bind

namespace {

using json = nlohmann::json;
using json_bind::IO;

std::string dumped(const DumpSample& s) {
  std::ostringstream out;
  JsonDump d(out);
  IO<DumpSample>::dump(d, s);
  d.finish();
  return std::move(out).str();
}

TEST(JsonDump, RecordPrintsAsItsValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<DumpSample> samples = {
      {},
      {"z\xff\x01",
       std::numeric_limits<uint64_t>::max(),
       "",
       {0, (uint64_t{1} << 53) + 1},
       0.1,
       std::vector<std::optional<uint64_t>>{std::nullopt, 3},
       true},
      {"", 9, std::nullopt, {}, 1e300, std::vector<std::optional<uint64_t>>{}, false},
      {"\xe2\x80\xa8", 0, "\"\\", {7}, -0.0, std::nullopt, true},
      {"n", 1, "x", {}, nan, std::nullopt, false},
  };
  for (const DumpSample& s : samples) {
    const json value = IO<DumpSample>::value(s);
    const std::string expected = value.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(dumped(s), expected);
    std::ostringstream out;
    JsonDump d(out);
    json_dump_value(d, value);
    d.finish();
    EXPECT_EQ(out.str(), expected);
  }
}

// Text is handed over in pieces between values; the pieces add up to the
// whole text.
TEST(JsonDump, LongTextGoesOutInPieces) {
  DumpSample s;
  s.zeta = std::string(3 * JsonDump::kPiece, 'x');
  for (uint64_t i = 0; i < 40000; ++i) s.a.push_back(i);
  std::ostringstream out;
  JsonDump d(out);
  IO<DumpSample>::dump(d, s);
  EXPECT_GE(out.str().size(), JsonDump::kPiece);  // some is out already
  d.finish();
  EXPECT_TRUE(d.text.empty());
  EXPECT_EQ(out.str(), IO<DumpSample>::value(s).dump());
}

}  // namespace
}  // namespace tarnsight
