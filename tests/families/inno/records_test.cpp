// The primitives, the flag lists, the [Setup] header and the entry records.
#include <gtest/gtest.h>

#include "families/inno/entries.h"
#include "families/inno/header.h"
#include "families/inno/setup_data.h"
#include "inno_test_kit.h"
#include "support/pe_builder.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;

constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Gives "ok" for a read that succeeded, so a test expecting an error shows a plain mismatch of
// strings instead of asking a good result for its error.
template <typename T>
std::string error_of(const Read<T>& r) {
  return r ? std::string("ok") : r.error();
}

TEST(InnoPrimitives, ErrorsAndDecoding) {
  // With 102 bytes and the reader at 100, only two bytes are left for a four-byte read. The
  // message must give the position where the read began.
  InnoBytes b(102, 0);
  testing::put_u32(b, 100 - 2, 0);  // keeps the buffer at 102 bytes
  SetupReader r{b, 100, false};
  EXPECT_EQ(error_of(read_u32(r)), "header data ends early (wanted 4 bytes at 100)");

  // The length 5000 sits at 100 and only 196 bytes follow it. The error names 100, where the
  // length field starts, not 104, where the text would.
  InnoBytes s(300, 0);
  testing::put_u32(s, 100, 5000);
  SetupReader r2{s, 100, false};
  EXPECT_EQ(error_of(read_raw_string(r2)), "string of 5000 bytes at 100 runs past the header data");

  // The first four bytes are zero, so this reads a length of 0: the text is empty and only the
  // length is consumed.
  SetupReader r3{s, 0, false};
  EXPECT_EQ(*read_text(r3), "");
  EXPECT_EQ(r3.position, 4u);
  // From position 4, 296 of the 300 bytes are left. A count is held against the bytes left, so 296
  // passes and comes back unchanged, while 100000 is refused.
  EXPECT_EQ(error_of(check_entry_count(r3, "file", 100000)),
            "file count 100000 exceeds the header data");
  EXPECT_EQ(*check_entry_count(r3, "file", 296), 296u);

  // The length counts bytes, not characters: 7 bytes hold three UTF-16 units and an odd 'd', which
  // is dropped rather than failing the read.
  InnoBytes u = {7, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 'd'};
  SetupReader r4{u, 0, true};
  EXPECT_EQ(*read_text(r4), "abc");
  // Without Unicode the bytes decode as Windows-1252: 0x80 becomes the euro sign, and 0x81, which
  // has no character there, passes through as U+0081.
  InnoBytes a = {2, 0, 0, 0, 0x80, 0x81};
  SetupReader r5{a, 0, false};
  EXPECT_EQ(*read_text(r5), "\u20AC\u0081");
}

TEST(InnoPrimitives, VersionRangeAndConditions) {
  // Fills in only the first of the range's versions. The major number of the first part is at byte
  // 3; the second part has its build at bytes 4 and 5, then minor, then major, so the numbers lie
  // in reverse of the order they are printed in.
  auto range = [](uint8_t major, uint8_t minor, uint16_t build, uint8_t win_major) {
    InnoBytes b(20, 0);
    b[3] = win_major;
    testing::put_u16(b, 4, build);
    b[6] = minor;
    b[7] = major;
    SetupReader r{b, 0, false};
    return *read_version_range(r);
  };
  EXPECT_EQ(range(6, 1, 7601, 0), "6.1.7601");
  // A build of 0 is left out of the text. In the next case only byte 3 is set, and that alone
  // gives no version text.
  EXPECT_EQ(range(5, 0, 0, 0), "5.0");
  EXPECT_EQ(range(0, 0, 0, 4), "");

  // Each four zero bytes read as one empty string, so the end position counts the strings: 12, 16
  // and 24 bytes are three, four and six conditions.
  InnoBytes six(24, 0);
  for (auto [ver, used] : {std::pair{V(4, 0, 0), 12u}, {V(4, 0, 5), 16u}, {V(4, 1, 0), 24u}}) {
    SetupReader r{six, 0, false};
    ASSERT_TRUE(read_entry_conditions(r, ver).has_value());
    EXPECT_EQ(r.position, used);
  }
}

TEST(InnoFlags, SetSizesAndNames) {
  // Returns the bytes a set of n flags takes up. Sets round up to whole bytes, except that three
  // bytes become four: 20 flags need three and take four, while 33 need five and take five.
  auto bytes_for = [](size_t n) {
    InnoBytes b(8, 0xFF);
    SetupReader r{b, 0, false};
    (void)read_flag_bits(r, n);
    return r.position;
  };
  EXPECT_EQ(bytes_for(16), 2u);
  EXPECT_EQ(bytes_for(20), 4u);
  EXPECT_EQ(bytes_for(25), 4u);
  EXPECT_EQ(bytes_for(33), 5u);
  EXPECT_EQ(bytes_for(0), 0u);

  // The order of the add calls matters, since a flag's place in the list is the bit it is read
  // from.
  FlagOrder<TaskFlag> five;
  for (TaskFlag f : {TaskFlag::Exclusive, TaskFlag::Unchecked, TaskFlag::Restart,
                     TaskFlag::CheckedOnce, TaskFlag::DontInheritCheck}) {
    five.add(f);
  }
  // 0x81 sets bits 0 and 7. Bit 0 is the first flag added; bit 7 lies past the five known ones and
  // yields no name.
  InnoBytes one = {0x81};
  SetupReader r{one, 0, false};
  EXPECT_EQ(names(*read_flags(r, five)), std::vector<std::string>{"Exclusive"});

  struct Case {
    uint32_t version;
    bool unicode;
    size_t count;
  } cases[] = {{V(6, 3, 0), true, 49},  {V(6, 4, 0), true, 49}, {V(6, 4, 0, 1), true, 44},
               {V(5, 5, 0), false, 47}, {V(5, 5, 0), true, 46}, {V(4, 0, 0), false, 40}};
  for (const Case& c : cases) {
    EXPECT_EQ(header_option_names(c.version, c.unicode).count, c.count) << version_name(c.version);
  }
  // Checks the end of the list as well as its length, because a misplaced option would leave the
  // count right and still name the wrong bits.
  FlagOrder<SetupOption> v400 = header_option_names(V(4, 0, 0), false);
  EXPECT_EQ(v400.flags[v400.count - 1], SetupOption::ShowLanguageDialog);
  FlagOrder<SetupOption> v405 = header_option_names(V(4, 0, 5), false);
  EXPECT_EQ(v405.flags[v405.count - 1], SetupOption::DetectLanguageUsingLocale);
  FlagOrder<SetupOption> v409 = header_option_names(V(4, 0, 9), false);
  EXPECT_EQ(v409.flags[v409.count - 1], SetupOption::AllowCancelDuringInstall);
  EXPECT_EQ(v409.flags[v409.count - 2], SetupOption::DetectLanguageUsingLocale);
}

// Reads the header straight from its built block, without writing and parsing a whole installer.
// The block and the reader must agree on version and Unicode, so both come from the same spec.
Read<SetupHeader> header_of(const FixtureSpec& s) {
  InnoBytes block = testing::inno_header_block(s);
  SetupReader r{block, 0, s.unicode};
  return read_setup_header(r, s.version, s.unicode);
}

TEST(InnoHeader, NoCompressionByteBelow415) {
  // At 4.1.4 the method has to come from the options: bzip2 is reported together with BzipUsed.
  FixtureSpec s = inno_preset("full", V(4, 1, 4), false);
  s.setup1 = testing::InnoMethod::Zlib;
  auto h = header_of(s);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->compression, "zlib");
  s.setup1 = testing::InnoMethod::Bzip2;
  h = header_of(s);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->compression, "bzip2");
  EXPECT_TRUE(h->options.has(SetupOption::BzipUsed));
  // The whole setup reads exactly, the decompressor name included.
  auto d = parse_bytes(testing::write_inno_installer(s).bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->note.has_value());
}

TEST(InnoHeader, EnumerationsByVersion) {
  FixtureSpec s = inno_preset("minimal", V(4, 2, 5), false);
  s.setup1 = testing::InnoMethod::Bzip2;  // byte 1 at 4.2.5
  EXPECT_EQ(header_of(s)->compression, "bzip2");
  s = inno_preset("minimal", V(4, 2, 6), false);
  s.setup1 = testing::InnoMethod::Zlib;  // byte 1 at 4.2.6
  EXPECT_EQ(header_of(s)->compression, "zlib");
  s = inno_preset("minimal", V(5, 3, 6), true);
  // The same value, 3, is unknown at 5.3.6 and "lowest" at 5.3.7. An unknown value gets a
  // placeholder text and does not fail the header.
  s.header.privileges = 3;
  EXPECT_EQ(header_of(s)->privileges_required, "unknown value");
  s = inno_preset("minimal", V(5, 3, 7), true);
  s.header.privileges = 3;
  EXPECT_EQ(header_of(s)->privileges_required, "lowest");
  s = inno_preset("full", V(5, 6, 0), true);
  s.header.architectures_allowed_flags = {"x64"};
  EXPECT_EQ(names(header_of(s)->architectures_allowed_flags), std::vector<std::string>{"x64"});
  s = inno_preset("minimal", V(5, 5, 0), true);
  s.header.disable_dir_page = 2;
  s.header.disable_program_group_page = 9;
  // Needs 33 bits, so a size cut to 32 bits would come out as 0x23456789.
  s.header.uninstall_display_size = 0x123456789ull;
  auto h = header_of(s);
  EXPECT_EQ(h->disable_dir_page, "yes");
  EXPECT_EQ(h->disable_program_group_page, "unknown value");
  EXPECT_EQ(h->uninstall_display_size, 0x123456789ull);
}

TEST(InnoHeader, ExtraByteAtThreeFourPartVersions) {
  for (uint32_t ver : {V(5, 3, 10, 1), V(5, 4, 2, 1), V(5, 5, 0, 1)}) {
    FixtureSpec s = inno_preset("minimal", ver, true);
    InnoBytes block = testing::inno_header_block(s);
    FixtureSpec plain = inno_preset("minimal", ver & 0xFFFFFF00u, true);
    EXPECT_EQ(block.size(), testing::inno_header_block(plain).size() + 1) << version_name(ver);
    // A reader that missed the extra byte would take everything after it from one byte too early,
    // so the full parse must end without a note.
    auto d = parse_bytes(testing::write_inno_installer(s).bytes);
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->note.has_value());
  }
}

TEST(InnoEntries, RegistryRootsTypesAndValueText) {
  // Root 1 is HKA at 6.0.0 but not at 5.6.1. Roots without a name become "HK?" and the entry is
  // kept.
  struct Case {
    uint32_t version;
    uint32_t root;
    const char* name;
  } roots[] = {{V(6, 0, 0), 0x80000002u, "HKLM"},
               {V(6, 0, 0), 0x80000007u, "HK?"},
               {V(6, 0, 0), 1, "HKA"},
               {V(5, 6, 1), 1, "HK?"},
               {V(6, 0, 0), 0, "HK?"},
               {V(6, 0, 0), 0x80000000u, "HKCR"}};
  for (const Case& c : roots) {
    FixtureSpec s = inno_preset("full", c.version, true);
    s.registry[0].root = c.root;
    auto d = parse_bytes(testing::write_inno_installer(s).bytes);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->registry_entries[0].root_name, c.name) << c.root;
  }
  struct Value {
    bool unicode;
    uint8_t type;
    uint32_t version;
    InnoBytes data;
    const char* type_name;
    // A std::string, not a C string, because the binary case holds a zero byte that would end the
    // text after "a".
    std::string text;
  } values[] = {
      {true, 3, V(6, 0, 0), {'1', 0, '2', 0}, "dword", "12"},
      {true, 3, V(6, 0, 0), {0x01, 0x02, 0x03, 0x04}, "dword", "\x01\x02\x03\x04"},
      {true, 4, V(6, 0, 0), {'a', 0, 'b'}, "binary", std::string("a\0b", 3)},
      {true, 1, V(6, 0, 0), {'a', 0, 'b', 0, 'c'}, "string", "ab"},
      {false, 1, V(6, 0, 0), {0x80}, "string", "\u20AC"},
      {true, 6, V(5, 2, 5), {}, "qword", ""},
      {true, 6, V(5, 2, 4), {}, "unknown", ""},
      {true, 9, V(6, 0, 0), {}, "unknown", ""},
  };
  // The dword cases show both outcomes: data that reads as the text "12" is decoded, while 1, 2,
  // 3, 4 is kept byte for byte. The string case drops its odd last byte, and qword is known at
  // 5.2.5 but not at 5.2.4.
  for (const Value& v : values) {
    FixtureSpec s = inno_preset("full", v.version, v.unicode);
    s.registry[0].type = v.type;
    s.registry[0].data = v.data;
    auto d = parse_bytes(testing::write_inno_installer(s).bytes);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->registry_entries[0].type_name, v.type_name);
    EXPECT_EQ(d->registry_entries[0].value_text, std::string(v.text)) << v.type_name;
  }
}

TEST(InnoEntries, RecordEdges) {
  FixtureSpec s = inno_preset("full", V(6, 1, 0), true);
  // An empty file name stands for the default WIN.INI. The edits below put codes outside the known
  // ones into several records; each must read as "unknown" without stopping the parse.
  s.ini[0].filename = "";
  s.install_deletes[0].kind = 3;
  s.run[0].wait = 2;
  s.uninstall_run[0].wait = 5;
  s.types[0].setup_type = 7;
  s.components[0].used = 2;
  // Must come back as -1, not as a large unsigned number.
  s.dirs[0].permission = -1;
  auto d = parse_bytes(testing::write_inno_installer(s).bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->ini_entries[0].filename, "{win}\\WIN.INI");
  EXPECT_EQ(d->install_deletes[0].kind, "unknown");
  EXPECT_EQ(d->run_entries[0].wait, "wait until idle");
  EXPECT_EQ(d->uninstall_run_entries[0].wait, "unknown");
  EXPECT_EQ(d->types[0].setup_type, "unknown");
  EXPECT_TRUE(d->components[0].used);
  EXPECT_EQ(d->directories[0].permission, -1);
  EXPECT_EQ(names(d->icons[0].flags).back(), "HasAppUserModelToastActivatorCLSID");

  s = inno_preset("full", V(4, 0, 2), false);
  d = parse_bytes(testing::write_inno_installer(s).bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->types[0].setup_type, "user");
  EXPECT_EQ(d->data_entries[0].file_offset, 0u);
  EXPECT_EQ(names(d->data_entries[0].flags).back(), "ChunkCompressed");
  // The checksum kind follows the version: CRC32 at 4.0.2, and a 32-byte digest at 6.4.0 below.
  EXPECT_EQ(d->data_entries[0].checksum.kind, DataChecksum::Kind::Crc32);

  s = inno_preset("full", V(6, 4, 0), true);
  d = parse_bytes(testing::write_inno_installer(s).bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->data_entries[0].checksum.digest.size(), 32u);
}

TEST(InnoEntries, DataEntriesAllOrNothing) {
  SetupReader empty{InnoBytes(), 0, true};
  EXPECT_EQ(error_of(read_data_entries(empty, V(6, 0, 0), 1)),
            "data entry count 1 exceeds the header data");
  // A count of 3 passes the check against 200 bytes, but the records run out of data. The whole
  // read then fails and no partial list is returned.
  InnoBytes few(200, 0);
  SetupReader r{few, 0, true};
  auto e = read_data_entries(r, V(6, 0, 0), 3);
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().starts_with("header data ends early")) << e.error();
  // Bytes left after the last record are not an error; they are counted in unread_bytes.
  InnoBytes extra(200, 0);
  SetupReader r2{extra, 0, true};
  auto one = read_data_entries(r2, V(6, 0, 0), 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_GT(r2.position, 0u);
  EXPECT_EQ(one->unread_bytes, 200u - r2.position);
}

TEST(InnoEntries, WizardImages) {
  // At 5.6.0 a count of images comes first, so a zero count takes four bytes. At 5.5.9 the same
  // field is the length of a single image: 4 + 2 = 6.
  InnoBytes v56 = {0, 0, 0, 0};
  SetupReader r{v56, 0, false};
  ASSERT_TRUE(skip_wizard_images(r, V(5, 6, 0)).has_value());
  EXPECT_EQ(r.position, 4u);
  InnoBytes v55 = {2, 0, 0, 0, 'B', 'M'};
  SetupReader r2{v55, 0, false};
  ASSERT_TRUE(skip_wizard_images(r2, V(5, 5, 9)).has_value());
  EXPECT_EQ(r2.position, 6u);
  // The first four bytes are 0x000F4240, or 1000000, with three bytes behind them, so the count is
  // refused before an image is read.
  InnoBytes lots = {0x40, 0x42, 0x0F, 0x00, 1, 2, 3};
  SetupReader r3{lots, 0, false};
  auto e = skip_wizard_images(r3, V(5, 6, 0));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "wizard image count 1000000 exceeds the header data");
}

}  // namespace
}  // namespace tarnsight::inno::test
