// The writer's installers as innoextract reads them: every file tests clean,
// and its listing names the preset's files and sizes.
#include <gtest/gtest.h>

#include "inno_test_kit.h"
#include "support/temp_dir.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;
using testing::InnoMethod;
using testing::write_inno_installer;

// Builds installers with the test writer and checks them from two sides. One test has innoextract
// verify and list the full preset across versions, encodings, compression methods and loader
// kinds. The others look at the bytes directly: the layout the writer reports must agree with what
// it wrote, and the call filter must give exact results for small hand-made inputs. FixtureSpec
// carries the settings, starting from a preset that a case may then adjust.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

struct OracleCase {
  const char* name;
  uint32_t version;
  bool unicode;
  void (*adjust)(FixtureSpec&);
};

// Lets cases without changes fill the adjust field, so the loop can call it without a null check.
void none(FixtureSpec&) {}

// Most rows vary the version alone; the rest change one aspect of the spec through adjust. The
// last row asks for the 5.6.0 layout under a text that says 5.5.7, so the version text and the
// structures disagree.
const OracleCase kCases[] = {
    {"4.0.1 ANSI", V(4, 0, 1), false, none},
    {"4.1.4 ANSI", V(4, 1, 4), false, none},
    {"4.1.5 ANSI", V(4, 1, 5), false, none},
    {"4.2.6 ANSI", V(4, 2, 6), false, none},
    {"5.1.13 ANSI", V(5, 1, 13), false, none},
    {"5.3.9 ANSI", V(5, 3, 9), false, none},
    {"5.5.7 ANSI", V(5, 5, 7), false, none},
    {"5.5.7", V(5, 5, 7), true, none},
    {"5.6.0", V(5, 6, 0), true, none},
    {"6.0.0", V(6, 0, 0), true, none},
    {"6.1.0", V(6, 1, 0), true, none},
    {"6.0.0 zlib", V(6, 0, 0), true, [](FixtureSpec& s) { s.setup1 = InnoMethod::Zlib; }},
    {"6.0.0 stored", V(6, 0, 0), true,
     [](FixtureSpec& s) {
       s.setup1 = InnoMethod::Stored;
       s.setup0_stored = true;
     }},
    {"6.0.0 resource", V(6, 0, 0), true,
     [](FixtureSpec& s) { s.loader = testing::InnoLoader::Resource; }},
    {"5.5.7 solid filter", V(5, 5, 7), true,
     [](FixtureSpec& s) {
       s.solid = true;
       testing::inno_set_call_filter(s);
     }},
    {"5.1.13 ANSI filter", V(5, 1, 13), false, testing::inno_set_call_filter},
    {"5.2.3 ANSI filter", V(5, 2, 3), false, testing::inno_set_call_filter},
    {"5.6.0 named 5.5.7", V(5, 6, 0), false,
     [](FixtureSpec& s) { s.version_text = "Inno Setup Setup Data (5.5.7)"; }},
};

TEST(InnoWriter, InnoextractReadsTheFullPreset) {
  if (!have_innoextract()) GTEST_SKIP() << "innoextract is not installed";
  testing::TempDir dir;
  for (const OracleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = inno_preset("full", c.version, c.unicode);
    // Runs after the preset has filled the spec, so a case's settings override the preset's.
    c.adjust(s);
    auto path = dir / "setup.exe";
    write_bytes(path, write_inno_installer(s).bytes);
    CommandResult test = run_command("innoextract -t -s -c 0 '" + path.string() + "'");
    EXPECT_TRUE(test.ok);
    // With -s a good run prints nothing, so any text fails the case even if the command itself
    // succeeded.
    EXPECT_EQ(test.output, "");
    CommandResult list = run_command("innoextract -l -s --list-sizes -c 0 '" + path.string() + "'");
    EXPECT_TRUE(list.ok);
    // innoextract shows the application folder as app/ and the temporary one as tmp/, each path
    // preceded by the unpacked size.
    EXPECT_NE(list.output.find("42 app/hello.txt"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("1026 app/tool.exe"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("512 tmp/helper.dll"), std::string::npos) << list.output;
  }
}

TEST(InnoWriter, LayoutPointsAtWhatWasWritten) {
  for (auto loader : {testing::InnoLoader::Pointer, testing::InnoLoader::Resource}) {
    FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
    s.loader = loader;
    auto f = write_inno_installer(s);
    const auto& l = f.layout;
    EXPECT_EQ(std::string(f.bytes.begin() + l.table_offset, f.bytes.begin() + l.table_offset + 6),
              "rDlPtS");
    // The version text with its Unicode mark is exactly 33 characters long.
    EXPECT_EQ(
        std::string(f.bytes.begin() + l.setup0_offset, f.bytes.begin() + l.setup0_offset + 33),
        "Inno Setup Setup Data (6.0.0) (u)");
    // The header block, data block and file data must follow one another without a gap, so each
    // end equals the next start.
    EXPECT_EQ(l.header_block_offset + l.header_block_size, l.data_block_offset);
    EXPECT_EQ(l.data_block_offset + l.data_block_size, l.setup1_offset);
    ASSERT_EQ(l.chunks.size(), 3u);
    for (const auto& c : l.chunks) {
      EXPECT_EQ(std::string(f.bytes.begin() + c.offset, f.bytes.begin() + c.offset + 4),
                std::string("zlb\x1a"));
    }
    // A chunk's size leaves out its four-byte "zlb\x1a" mark, hence the + 4. The last chunk has to
    // end exactly at the end of the file.
    EXPECT_EQ(l.chunks.back().offset + 4 + l.chunks.back().size, f.bytes.size());
  }
}

TEST(InnoWriter, CallFilterTables) {
  // v1: every E8/E9 takes the next four bytes, a cut operand is adjusted in place.
  InnoBytes v1 = {0xE8, 0x00, 0x00, 0x00, 0x00, 0x90, 0xE9, 0xFF, 0xFF};
  // The first operand, 0, gains 5, the position just after it. The cut operand FF FF would end at
  // position 11, and 0xFFFF + 11 = 0x1000A, of which the two bytes present keep 0A 00.
  EXPECT_EQ(testing::inno_call_filter(v1, V(4, 1, 8)),
            (InnoBytes{0xE8, 0x05, 0x00, 0x00, 0x00, 0x90, 0xE9, 0x0A, 0x00}));
  // v2: only operands whose fourth byte is 00 or FF; 24-bit add; flip from 5.3.9.
  InnoBytes v2 = {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0xE8, 0x01, 0x02, 0x03, 0x04, 0xE8, 0x00};
  // 0xFFFFFB + 5 overflows 24 bits to 000000 and leaves the fourth byte FF alone. The second
  // operand ends in 04 and the third is cut short, so both stay as they are.
  EXPECT_EQ(testing::inno_call_filter(v2, V(5, 2, 0)),
            (InnoBytes{0xE8, 0x00, 0x00, 0x00, 0xFF, 0xE8, 0x01, 0x02, 0x03, 0x04, 0xE8, 0x00}));
  // Same sum, but now the fourth byte also turns from FF to 00.
  EXPECT_EQ(testing::inno_call_filter(v2, V(5, 3, 9)),
            (InnoBytes{0xE8, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x01, 0x02, 0x03, 0x04, 0xE8, 0x00}));
  // v2 skips positions 65532..65535 of every 64 KiB.
  InnoBytes big(65540, 0x90);
  big[65532] = 0xE8;
  big[65533] = 0x01;
  big[65534] = big[65535] = big[65536] = 0x00;
  // The E8 at 65532 has a well-formed operand, 01 00 00 00, so its position is the reason it stays
  // unchanged.
  EXPECT_EQ(testing::inno_call_filter(big, V(5, 2, 0)), big);
  big[65531] = 0xE8;
  // An E8 at 65531 is the last one whose operand fits in the block. Its operand is now E8 01 00
  // 00, or 0x0001E8; adding 65536 gives 0x0101E8, which makes the third operand byte, at 65534,
  // 01.
  EXPECT_EQ(testing::inno_call_filter(big, V(5, 2, 0))[65534], 0x01);  // + 65536
}

}  // namespace
}  // namespace tarnsight::inno::test
