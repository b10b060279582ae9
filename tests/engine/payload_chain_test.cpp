/*
 * Tests the small language that names a payload inside a file: steps separated by "|", each of
 * which works on the bytes produced by the one before. The tests cover the parsing and error texts
 * of the steps, the size limit, and chains that pass through a PE resource and a zip. They call
 * the extractor on files built in memory and compare either the bytes or the exact message.
 */
#include "engine/payload_chain.h"

#include <gtest/gtest.h>

#include "support/pe_builder.h"
#include "support/zip_builder.h"

using namespace tarnsight;

namespace {

// Without an image the file isn't treated as a PE, so a "res:" step is refused.
Expected<Bytes, std::string> run(const Bytes& file, std::string_view id, uint64_t limit = 1 << 20,
                                 const PeImage* image = nullptr) {
  MemorySource source(file);
  return extract_package_payload(source, image, id, limit);
}

// Each byte holds its own offset modulo 256, so a result shows which part of the file it came
// from.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

}  // namespace

TEST(PayloadChain, Grammar) {
  const Bytes file = counting(100);
  struct Case {
    std::string id;
    std::string error;  // empty: succeeds
    size_t size = 0;
  };
  // Numbers are decimal with at most one leading plus sign. 18446744073709551615 is the largest
  // 64-bit value and still parses, so the bounds check must not let offset plus length wrap to 0;
  // one more no longer fits and is a bad offset.
  const Case cases[] = {
      {"range:0:0", "", 0},
      {"range:0:100", "", 100},
      {"range:+5:10", "", 10},
      {"range:1:100", "range runs past the data"},
      {"range:-5:10", "bad range offset"},
      {"range:0x10:4", "bad range offset"},
      {"range: 5:10", "bad range offset"},
      {"range:5:", "bad range length"},
      {"range:5:++1", "bad range length"},
      {"range:5", "bad range step"},
      {"range:18446744073709551615:1", "range runs past the data"},
      {"range:18446744073709551616:1", "bad range offset"},
      {"", "bad payload step ''"},
      {"zip", "bad payload step 'zip'"},
      {"range:0:1|", "bad payload step ''"},
      {"gz:1", "unknown payload step 'gz'"},
      {"range:0:1|res:x", "res: must be the first step"},
      {"res:x", "res: needs a PE"},
      {"xorff:-1", "bad xorff count"},
      {"7z:x", "bad 7z index"},
      {"is:", "bad is index"},
      {"range:0:10|is:0", "not an InstallShield stream"},
      {"range:0:40|7z:0", "no 7z signature"},
      {"range:10:20|range:5:5|xorff:2", "", 5},
  };
  for (const Case& c : cases) {
    auto r = run(file, c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.id << ": " << r.error();
      EXPECT_EQ(r->size(), c.size) << c.id;
    } else {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error(), c.error) << c.id;
    }
  }
  // Ranges of ranges and of buffers, then inversion of the first bytes.
  EXPECT_EQ(*run(file, "range:10:20|range:5:5|xorff:2"), (Bytes{0xF0, 0xEF, 17, 18, 19}));
  // A count of 0 inverts nothing, and a count beyond the end, as in the next check, stops at the
  // last byte.
  EXPECT_EQ(*run(file, "xorff:0|range:98:2"), (Bytes{98, 99}));
  EXPECT_EQ(*run(file, "range:0:3|xorff:1000"), (Bytes{0xFF, 0xFE, 0xFD}));
}

TEST(PayloadChain, LimitIsInclusive) {
  const Bytes file = counting(100);
  EXPECT_EQ(run(file, "range:0:50", 50)->size(), 50u);
  EXPECT_EQ(run(file, "range:0:51", 50).error(), "payload is 51 bytes (limit 50)");
  // The limit also holds for a step that keeps the length: inverting one byte still yields all
  // 100.
  EXPECT_EQ(run(file, "xorff:1", 99).error(), "payload is 100 bytes (limit 99)");
}

TEST(PayloadChain, ZipAndResourceSteps) {
  using namespace tarnsight::testing;
  ZipSpec spec;
  ZipSpecEntry entry;
  entry.name = "inner.bin";
  entry.data = counting(300);
  entry.method = 8;
  spec.entries.push_back(entry);
  const ZipBytes zip = build_zip(spec).bytes;
  // The zip's error texts pass through unchanged.
  EXPECT_EQ(*run(zip, "zip:inner.bin"), counting(300));
  auto missing = run(zip, "zip:other.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("other.bin"), std::string::npos) << missing.error();

  // The zip is stored as an RCDATA resource (type 10) with the numeric name 7 and language 1033,
  // which the path spells RCDATA/#7/1033.
  const PeBytes pe =
      build_pe(pe_with_resources({ResourceSpec(uint16_t{10}, uint16_t{7}, 1033, zip)}));
  MemorySource source(pe);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image);
  auto bytes =
      extract_package_payload(source, &*image, "res:RCDATA/#7/1033|zip:inner.bin", 1 << 20);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, counting(300));
  // The language must match exactly; there is no fallback to the 1033 entry of the same name.
  EXPECT_EQ(extract_package_payload(source, &*image, "res:RCDATA/#7/1034", 1 << 20).error(),
            "no resource RCDATA/#7/1034");
  EXPECT_EQ(extract_package_payload(source, &*image, "res:RCDATA/#7/1033", 1 << 20)->size(),
            zip.size());
}
