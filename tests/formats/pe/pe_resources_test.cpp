/*
 * Checks the walk over a PE file's resource tree and the decoding of the version and manifest
 * resources found by it. Tests build a resource section, either from ResourceSpec entries or byte
 * by byte, and load it into a Loaded. list_resources then produces the flat list that
 * read_version_info and read_manifest take, so listing has to come first. Hand-made sections cover
 * trees that a normal builder would not write, such as shared directories and misplaced leaves.
 * Read counts are used where the amount of work matters, not just the result.
 */
#include <gtest/gtest.h>

#include "formats/pe/pe.h"
#include "pe_test_util.h"

namespace tarnsight {
namespace {

using testing::build_pe;
using testing::PeBytes;
using testing::PeSpec;
using testing::put_resource_directory;
using testing::put_u16;
using testing::put_u32;
using testing::ResourceSpec;

// Top bit of the two fields of a directory entry. In the second field it marks a subdirectory
// instead of a data entry; in the first it marks an offset to a name string instead of a numeric
// id. The remaining bits are an offset from the start of the resource section.
constexpr uint32_t kDir = 0x80000000u;

// Keeps the file bytes beside the source and the parsed image, so that a test can look up a
// reported file offset or wrap the same bytes in a counting source.
struct Loaded {
  PeBytes bytes;
  MemorySource source;
  PeImage image;
};

// A header failure is reported here, but the object is still returned with an empty image, so
// callers can dereference the pointer without a check.
std::unique_ptr<Loaded> load(const PeSpec& spec) {
  PeBytes bytes = build_pe(spec);
  auto l = std::unique_ptr<Loaded>(new Loaded{bytes, MemorySource(bytes), {}});
  auto image = parse_pe_headers(l->source);
  EXPECT_TRUE(image) << image.error().text();
  if (image) l->image = *image;
  return l;
}

std::vector<PeResource> list_ok(const Loaded& l) {
  auto r = list_resources(l.image, l.source);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : std::vector<PeResource>{};
}

// Expects the listing to fail. If it succeeds, the returned empty string also makes the caller's
// comparison with a message fail.
std::string list_error(const Loaded& l) {
  auto r = list_resources(l.image, l.source);
  EXPECT_FALSE(r);
  return r ? "" : r.error().text();
}

TEST(PeResources, ReadsMakensisResources) {
  auto src = testing::open_pe_fixture("nsis-x86.exe");
  auto image = parse_pe_headers(src);
  ASSERT_TRUE(image);
  auto resources = list_resources(*image, src);
  ASSERT_TRUE(resources) << resources.error().text();
  std::vector<std::string> types;
  for (const PeResource& r : *resources) {
    types.push_back(resource_type_name(r.type));
    EXPECT_EQ(r.language, 0x409u);
    ASSERT_TRUE(r.file_offset);
    // The data of every listed resource must lie wholly inside the file, not just start there.
    EXPECT_LE(*r.file_offset + r.size, image->file_size);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ICON", "DIALOG", "DIALOG", "DIALOG", "GROUP_ICON",
                                             "VERSION", "MANIFEST"}));

  auto version = read_version_info(src, *resources);
  ASSERT_TRUE(version);
  std::vector<std::string> keys;
  for (const auto& [k, v] : version->strings) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"CompanyName", "FileDescription", "FileVersion",
                                            "ProductName"}));
  EXPECT_EQ(version_string_value(version->strings, "ProductName"), "Demo Product");
  EXPECT_EQ(version_string_value(version->strings, "companyname"), "Example Co");
  EXPECT_EQ(version_string_value(version->strings, "FileDescription"), "Demo installer");
  // The string table has no ProductVersion, yet product_version below has a value. It comes from
  // the fixed binary block, and neither source fills in for the other.
  EXPECT_EQ(version_string_value(version->strings, "ProductVersion"), std::nullopt);
  EXPECT_EQ(version->file_version, "1.2.3.4");
  EXPECT_EQ(version->product_version, "1.2.3.4");

  auto manifest = read_manifest(src, *resources);
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->find("name=\"Nullsoft.NSIS.exehead\""), std::string::npos);
  EXPECT_NE(manifest->find("level=\"requireAdministrator\""), std::string::npos);
  // Zero bytes at the end of the manifest data are padding and must not reach the text.
  EXPECT_NE(manifest->back(), '\0');

  for (auto [file, level] : {std::pair{"nsis-user.exe", "asInvoker"},
                             std::pair{"nsis-highest.exe", "highestAvailable"}}) {
    auto s = testing::open_pe_fixture(file);
    auto i = parse_pe_headers(s);
    ASSERT_TRUE(i);
    auto list = list_resources(*i, s);
    ASSERT_TRUE(list);
    auto m = read_manifest(s, *list);
    ASSERT_TRUE(m) << file;
    EXPECT_NE(m->find(std::string("level=\"") + level + "\""), std::string::npos) << *m;
  }
}

TEST(PeResources, NamesTypesAndWalksTheTree) {
  auto l = load(testing::pe_with_resources({
      {uint16_t{3}, uint16_t{1}, 0x409, PeBytes(40, 1)},
      {uint16_t{3}, uint16_t{2}, 0x407, PeBytes(30, 2)},
      {uint16_t{3}, uint16_t{2}, 0x409, PeBytes(20, 3)},
      {u"MYTYPE", u"CONFIG", 0, PeBytes(10, 4)},
      {uint16_t{13}, uint16_t{1}, 0x10409, PeBytes(5, 5)},
  }));
  auto list = list_ok(*l);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1].type, ResourceName(uint16_t{3}));
  EXPECT_EQ(list[1].name, ResourceName(uint16_t{2}));
  EXPECT_EQ(list[1].language, 0x407u);
  EXPECT_EQ(list[1].size, 30u);
  ASSERT_TRUE(list[1].file_offset);
  // Each resource is filled with its own byte value, so the byte 2 at the reported offset proves
  // that the entry points at the second resource's data and not at a neighbour's.
  EXPECT_EQ(l->bytes[*list[1].file_offset], 2);
  EXPECT_EQ(*rva_to_file_offset(l->image, list[1].rva), *list[1].file_offset);
  EXPECT_EQ(list[3].type, ResourceName(std::string("MYTYPE")));
  EXPECT_EQ(list[3].name, ResourceName(std::string("CONFIG")));
  // 0x10409 needs more than 16 bits and would turn into 0x409 if the language were narrowed.
  EXPECT_EQ(list[4].language, 0x10409u);  // the whole field

  struct Case {
    ResourceName name;
    const char* type;
    const char* display;
  };
  // Ids with a known type name give that name, and the others, including gaps such as 13, 15 and
  // 18, fall back to # and the number. A resource's own name gets no such lookup: 16 is VERSION as
  // a type but #16 as a name. Text names pass through both functions unchanged.
  for (const Case& c : {Case{uint16_t{1}, "CURSOR", "#1"}, Case{uint16_t{3}, "ICON", "#3"},
                        Case{uint16_t{12}, "GROUP_CURSOR", "#12"}, Case{uint16_t{13}, "#13", "#13"},
                        Case{uint16_t{15}, "#15", "#15"}, Case{uint16_t{16}, "VERSION", "#16"},
                        Case{uint16_t{18}, "#18", "#18"}, Case{uint16_t{24}, "MANIFEST", "#24"},
                        Case{uint16_t{0}, "#0", "#0"}, Case{uint16_t{25}, "#25", "#25"},
                        Case{uint16_t{65535}, "#65535", "#65535"},
                        Case{std::string("MYTYPE"), "MYTYPE", "MYTYPE"}}) {
    EXPECT_EQ(resource_type_name(c.name), c.type);
    EXPECT_EQ(resource_name_display(c.name), c.display);
  }
}

TEST(PeResources, SkipsLeavesAtTheTopAndSubdirectoriesAtTheBottom) {
  auto l = load(testing::pe_with_resource_section([](uint32_t rva) {
    PeBytes b;
    // Root: a leaf (skipped), then type 10 → names.
    put_resource_directory(b, 0, {{5, 0x200}, {10, kDir | 0x40}});
    // Names: a leaf (skipped), then name 7 → languages.
    put_resource_directory(b, 0x40, {{6, 0x200}, {7, kDir | 0x80}});
    // Languages: a subdirectory (skipped, a fourth level is never read), a leaf.
    put_resource_directory(b, 0x80, {{0x409, kDir | 0x1000}, {0x407, 0x200}});
    // The entry holds the data's RVA and then its size. The RVA is relative to the image, so the
    // section's own RVA is added, unlike the directory offsets above, which are relative to the
    // section.
    put_u32(b, 0x200, rva + 0x300);  // data entry
    put_u32(b, 0x204, 0x10);
    b.resize(0x400, 0);
    return b;
  }));
  auto list = list_ok(*l);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].type, ResourceName(uint16_t{10}));
  EXPECT_EQ(list[0].name, ResourceName(uint16_t{7}));
  EXPECT_EQ(list[0].language, 0x407u);
  EXPECT_EQ(list[0].size, 0x10u);
}

TEST(PeResources, WalkErrors) {
  struct Case {
    const char* what;
    std::function<PeBytes(uint32_t)> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"4097 entries",
       [](uint32_t) {
         PeBytes b;
         // Offset 14 is the directory's count of id entries. The buffer is then made large enough
         // for all 4,097 of them, so the limit of 4,096 is what fails and not the end of the file.
         put_u16(b, 14, 4097);
         b.resize(16 + 8 * 4097, 0);
         return b;
       },
       "resource directory with 4097 entries"},
      {"257-unit name",
       [](uint32_t) {
         PeBytes b;
         // The top bit in the first field makes this a named entry whose string lies at 0x100: a
         // count of UTF-16 units, then the units themselves. 257 units are 514 bytes, and they
         // start at 0x600 + 0x100 + 2 = 0x702.
         put_resource_directory(b, 0, {{kDir | 0x100, kDir | 0x40}});
         put_resource_directory(b, 0x40, {});
         put_u16(b, 0x100, 257);
         b.resize(0x100 + 2 + 514, 'a');
         return b;
       },
       // The section lies at file offset 0x600.
       "refusing a 514-byte read at 0x702 (limit 512)"},
      {"entries past the end",
       [](uint32_t) {
         PeBytes b;
         // 4,000 is an allowed count, but 4,000 * 8 = 0x7D00 bytes cannot follow the 16-byte
         // header at 0x600 when the file ends at 0x800.
         put_u16(b, 14, 4000);
         b.resize(0x200, 0);
         return b;
       },
       "0x7D00 bytes at 0x610 run past the end of the file (0x800)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = load(testing::pe_with_resource_section(c.make));
    // The expected messages contain absolute file offsets, which hold only while the resource
    // section is stored at 0x600.
    ASSERT_EQ(l->image.sections[1].raw_offset, 0x600u);
    EXPECT_EQ(list_error(*l), c.message);
  }

  // The directory's RVA maps to no file data.
  PeSpec spec = testing::pe_with_resources({{uint16_t{3}, uint16_t{1}, 0, PeBytes(4, 0)}});
  spec.directories[2].first = 0x9000;
  EXPECT_EQ(list_error(*load(spec)), "resource directory not in a section");
}

TEST(PeResources, NoResourceDirectoryReadsNothing) {
  for (auto edit :
       std::vector<std::function<void(PeSpec&)>>{[](PeSpec& s) { s.number_of_rva_and_sizes = 2; },
                                                 [](PeSpec& s) { s.directories[2].first = 0; },
                                                 [](PeSpec& s) { s.directories[2].second = 0; }}) {
    PeSpec spec = testing::pe_with_resources({{uint16_t{3}, uint16_t{1}, 0, PeBytes(4, 0)}});
    edit(spec);
    testing::CountingSource src(build_pe(spec));
    auto image = parse_pe_headers(src);
    ASSERT_TRUE(image);
    // Parsing the headers has already used the source. Clearing the counter leaves only the reads
    // made by list_resources, which must be none when the directory is absent or has a zero
    // address or size.
    src.reads = 0;
    auto list = list_resources(*image, src);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(src.reads, 0);
  }
}

// Directories that all point at one another: 17 types share one name directory
// of 4,096 names, which share one language directory with one leaf.
TEST(PeResources, StopsAtSixtyFiveThousandResources) {
  auto l = load(testing::pe_with_resource_section([](uint32_t rva) {
    PeBytes b;
    std::vector<std::pair<uint32_t, uint32_t>> types, names;
    // 17 * 4,096 would be 69,632 resources. The cap of 65,536 is reached after exactly 16 full
    // types, so the last one listed must be type 16 with name 4096.
    for (uint32_t i = 0; i < 17; ++i) types.push_back({i + 1, kDir | 0x100});
    for (uint32_t i = 0; i < 4096; ++i) names.push_back({i + 1, kDir | 0xA0});
    // The blocks are packed without overlap: the root takes 16 + 17 * 8 = 0x98 bytes, the language
    // directory at 0xA0 ends at 0xB8, and the data entry at 0xC0 ends at 0xD0. The large name
    // directory goes last because nothing has to fit behind it.
    put_resource_directory(b, 0, types);
    put_resource_directory(b, 0xA0, {{0x409, 0xC0}});
    put_u32(b, 0xC0, rva + 0xD0);
    put_u32(b, 0xC4, 4);
    put_resource_directory(b, 0x100, names);
    return b;
  }));
  auto list = list_ok(*l);
  // Counted as in the next test, this walk costs 18 + 16 * (4,097 + 4,096 * 2) = 196,642 visits.
  // That stays within the visit budget, so the resource cap is what stops it.
  ASSERT_EQ(list.size(), 65536u);
  EXPECT_EQ(list.back().type, ResourceName(uint16_t{16}));
  EXPECT_EQ(list.back().name, ResourceName(uint16_t{4096}));
}

// The root's 4,096 entries all point at one name directory whose 4,096 entries
// all point at one language directory of one leaf and 4,095 subdirectories:
// without a bound on the walk this makes about 16.7 million directory reads.
TEST(PeResources, SharedDirectoryTreeStopsAtVisitBudget) {
  auto l = load(testing::pe_with_resource_section([](uint32_t rva) {
    PeBytes b;
    std::vector<std::pair<uint32_t, uint32_t>> root, names, languages;
    // 4,096 is the largest entry count accepted for one directory, so the tree is as wide as it
    // can be without a walk error.
    for (uint32_t i = 0; i < 4096; ++i) root.push_back({i + 1, kDir | 0x10000});
    for (uint32_t i = 0; i < 4096; ++i) names.push_back({i + 1, kDir | 0x20000});
    languages.push_back({0x409, 0x30000});
    // These entries point back at the directory that holds them. They sit at the language level,
    // where subdirectories are skipped, so the loop is not followed, but each entry still counts
    // towards the budget.
    for (uint32_t i = 1; i < 4096; ++i) languages.push_back({i, kDir | 0x20000});
    put_resource_directory(b, 0, root);
    put_resource_directory(b, 0x10000, names);
    put_resource_directory(b, 0x20000, languages);
    put_u32(b, 0x30000, rva + 0x30010);
    put_u32(b, 0x30004, 8);
    b.resize(0x30020, 0);
    return b;
  }));
  // The headers were parsed through the source inside Loaded, so this one counts the reads of the
  // listing alone.
  const testing::CountingSource counted(l->bytes);
  auto listed = list_resources(l->image, counted);
  // Running out of budget is not an error: the walk ends and what was found so far is returned.
  ASSERT_TRUE(listed) << listed.error().text();
  const std::vector<PeResource>& list = *listed;
  // Root (4,097) and the name directory (4,097) leave room for 61 language
  // directories of 4,097 each: one resource from each. That is 63
  // directories of two reads each (header and entries), 61 resource reads and
  // the header of the name directory the walk stops at; millions without the
  // budget.
  EXPECT_EQ(list.size(), 61u);
  EXPECT_LE(counted.reads, 2 * 63 + 61 + 1);
  // The budget runs out under the first root entry, so no other type is ever reached.
  for (const PeResource& r : list) EXPECT_EQ(r.type, ResourceName(uint16_t{1}));
}

ResourceSpec version_res(PeBytes data) { return {uint16_t{16}, uint16_t{1}, 0x409, data}; }
ResourceSpec manifest_res(PeBytes data) { return {uint16_t{24}, uint16_t{1}, 0x409, data}; }

// Runs the whole chain of build, parse, list and read. An empty result means that no version could
// be read, because a failure to list is reported separately by list_ok.
std::optional<VersionInfo> version_of(const std::vector<ResourceSpec>& resources) {
  auto l = load(testing::pe_with_resources(resources));
  return read_version_info(l->source, list_ok(*l));
}

TEST(PeResources, ReadsVersionStringsAndFixedVersions) {
  // Each 32-bit word holds two version parts, the high half first: 0x00010002 and 0x00030004 give
  // 1.2.3.4. The first pair is the file version and the second the product version.
  const PeBytes fixed =
      testing::fixed_file_info(0xFEEF04BD, 0x00010002, 0x00030004, 0x00050006, 0x00070008);
  auto info = version_of({version_res(testing::version_resource(
      fixed, {{{u"CompanyName", u""}, {u"ProductName", u" \u3000Demo\u00A0\t"}},
              {{u"CompanyName", u"Second Co"}, {u" Key ", u"v"}}}))});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_version, "1.2.3.4");
  EXPECT_EQ(info->product_version, "5.6.7.8");
  // The strings of all tables are joined in file order and duplicates are kept. Values lose the
  // blanks around them, including U+3000 and U+00A0, while keys keep theirs.
  EXPECT_EQ(info->strings, (VersionStrings{{"CompanyName", ""},
                                           {"ProductName", "Demo"},
                                           {"CompanyName", "Second Co"},
                                           {" Key ", "v"}}));
  // The first CompanyName is empty, so the lookup passes over it and takes the next match.
  EXPECT_EQ(version_string_value(info->strings, "companyname"), "Second Co");
  EXPECT_EQ(version_string_value(info->strings, "PRODUCTNAME"), "Demo");
  // The stored key still has its blanks and the lookup does not trim it, so the bare name finds
  // nothing.
  EXPECT_EQ(version_string_value(info->strings, "Key"), std::nullopt);
  // Letter case is ignored for ASCII only: the two bytes of the non-ASCII letter must match as
  // they stand while the letters around them may differ in case. The literals are split so that
  // the hex escape does not swallow the E that follows.
  EXPECT_EQ(version_string_value({{"Stra\xC3\x9F"
                                   "e",
                                   "x"}},
                                 "STRA\xC3\x9F"
                                 "E"),
            "x");
  EXPECT_EQ(version_string_value({{"\xC3\xA9", "x"}}, "\xC3\x89"), std::nullopt);  // é vs É

  // No fixed information at all, and no strings: present but empty.
  auto bare = version_of({version_res(testing::version_resource(std::nullopt, {}))});
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, VersionInfo{});
}

TEST(PeResources, FixedInformationNeedsFullSizeAndSignature) {
  struct Case {
    const char* what;
    uint32_t signature;
    uint16_t value_length;
  };
  // The fixed block is 52 bytes long and starts with the signature 0xFEEF04BD. One case is a byte
  // too short and the other has a signature that is off by one.
  for (const Case& c :
       {Case{"wValueLength 51", 0xFEEF04BD, 51}, Case{"bad signature", 0xFEEF04BE, 52}}) {
    SCOPED_TRACE(c.what);
    testing::VersionNode root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    root.value = testing::fixed_file_info(c.signature, 1, 2, 3, 4);
    // Declares the length separately from the bytes, which is what lets a node claim more or less
    // than it holds.
    root.value_length = c.value_length;
    testing::VersionNode sfi;
    sfi.key = u"StringFileInfo";
    testing::VersionNode table;
    table.key = u"040904B0";
    table.children.push_back(testing::version_string(u"FileVersion", u"9"));
    sfi.children.push_back(table);
    // A 51-byte value: the children start after it, aligned.
    if (c.value_length == 51) root.value.resize(51);
    root.children.push_back(sfi);
    auto info = version_of({version_res(testing::build_version_node(root))});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_version, std::nullopt);
    EXPECT_EQ(info->product_version, std::nullopt);
    // An unusable fixed block costs only the two versions; the strings behind it are still found
    // and read.
    EXPECT_EQ(info->strings, (VersionStrings{{"FileVersion", "9"}}));
  }
}

TEST(PeResources, VersionStringsCutShort) {
  // A string whose wValueLength claims more than its block holds is cut at the
  // block's end; a blank value becomes empty.
  testing::VersionNode root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  testing::VersionNode sfi;
  sfi.key = u"StringFileInfo";
  testing::VersionNode table;
  table.key = u"040904B0";
  auto long_claim = testing::version_string(u"Comments", u"abcd");
  long_claim.value = testing::utf16le(u"abcd");  // no terminator
  long_claim.value_length = 500;
  table.children.push_back(long_claim);
  table.children.push_back(testing::version_string(u"Blank", u"   "));
  // Zero units end a value early.
  auto zero = testing::version_string(u"Zero", u"ab");
  // The explicit length 5 keeps the zero unit inside the string; without it the constructor would
  // stop after ab and the case would test nothing.
  zero.value = testing::utf16le(std::u16string(u"ab\0cd", 5));
  zero.value_length = 5;
  table.children.push_back(zero);
  sfi.children.push_back(table);
  root.children.push_back(sfi);
  auto info = version_of({version_res(testing::build_version_node(root))});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->strings, (VersionStrings{{"Comments", "abcd"}, {"Blank", ""}, {"Zero", "ab"}}));
  // The entry is in the list, but the lookup treats an empty value as if it were absent.
  EXPECT_EQ(version_string_value(info->strings, "Blank"), std::nullopt);

  // A table whose wLength is 0 ends the tables: nothing after it is read.
  table.length = 0;
  // The nodes hold copies of their children, so changing table does not reach the tree built
  // earlier. Both levels have to be assigned again for the zero length to take effect.
  sfi.children = {table};
  root.children = {sfi};
  auto stopped = version_of({version_res(testing::build_version_node(root))});
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->strings.empty());

  // A resource cut in the middle of a string keeps the strings before it.
  PeBytes whole = testing::version_resource(
      std::nullopt, {{{u"CompanyName", u"Example Co"}, {u"ProductName", u"Demo Product"}}});
  PeBytes cut(whole.begin(), whole.end() - 88);  // into ProductName's value
  auto partial = version_of({version_res(cut)});
  ASSERT_TRUE(partial);
  // Only the first string is pinned down. How much of the cut one survives is left open.
  ASSERT_FALSE(partial->strings.empty());
  EXPECT_EQ(partial->strings[0],
            (std::pair<std::string, std::string>{"CompanyName", "Example Co"}));
}

TEST(PeResources, OnlyTheFirstVersionResourceIsRead) {
  const PeBytes good = testing::version_resource(std::nullopt, {{{u"ProductName", u"Good"}}});
  testing::VersionNode wrong;
  wrong.key = u"vs_version_info";  // the root key is case-sensitive
  const PeBytes bad = testing::build_version_node(wrong);
  // The first version resource is unusable and a good one follows, yet the result is empty: there
  // is no fallback to later resources. The next check swaps the two and succeeds.
  EXPECT_EQ(version_of({version_res(bad), {uint16_t{16}, uint16_t{2}, 0x409, good}}), std::nullopt);
  auto first = version_of({version_res(good), {uint16_t{16}, uint16_t{2}, 0x409, bad}});
  ASSERT_TRUE(first);
  EXPECT_EQ(version_string_value(first->strings, "ProductName"), "Good");
  EXPECT_EQ(version_of({{uint16_t{3}, uint16_t{1}, 0, PeBytes(4, 0)}}), std::nullopt);
  // A version node starts with three 16-bit fields, so 5 bytes do not even hold its header.
  EXPECT_EQ(version_of({version_res(PeBytes(5, 0))}), std::nullopt);

  // Data not on disk: the resource is listed without a file offset, and neither
  // its version nor its manifest can be read.
  ResourceSpec far = version_res(good);
  // No section covers this RVA, so it has no place in the file. The entry in the tree itself is
  // intact, which is why the resource is still listed.
  far.data_rva = 0x7000;
  ResourceSpec far_manifest = manifest_res({'<', 'a', '/', '>'});
  far_manifest.data_rva = 0x7000;
  auto l = load(testing::pe_with_resources({far, far_manifest}));
  auto list = list_ok(*l);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].file_offset, std::nullopt);
  EXPECT_EQ(list[0].rva, 0x7000u);
  EXPECT_EQ(read_version_info(l->source, list), std::nullopt);
  EXPECT_EQ(read_manifest(l->source, list), std::nullopt);
}

TEST(PeResources, DecodesManifests) {
  const auto manifest_of = [](PeBytes data) {
    auto l = load(testing::pe_with_resources({manifest_res(std::move(data))}));
    return read_manifest(l->source, list_ok(*l));
  };
  // FF FE marks little-endian UTF-16. The four zero bytes added at the end are two zero units,
  // which must be dropped after decoding.
  PeBytes utf16 = {0xFF, 0xFE};
  for (uint8_t b : testing::utf16le(u"<a>\u00E9</a>")) utf16.push_back(b);
  utf16.insert(utf16.end(), {0, 0, 0, 0});
  struct Case {
    const char* what;
    PeBytes data;
    std::string text;
  };
  // Without FF FE the data is read as UTF-8. That is why FE FF becomes two replacement characters,
  // one for each invalid byte, and not a byte-order mark. Zeros are removed from the end only, so
  // a, 0, b, 0, 0 keeps its inner zero, and blanks stay. An empty resource gives an empty text,
  // not a missing one.
  for (const Case& c : {
           Case{"UTF-16 with FF FE and zero units", utf16, "<a>\xC3\xA9</a>"},
           Case{"UTF-8 with EF BB BF", {0xEF, 0xBB, 0xBF, '<', 'a', '>'}, "<a>"},
           Case{"one byte", {'x'}, "x"},
           Case{"nothing", {}, ""},
           Case{"two bytes", {'o', 'k'}, "ok"},
           Case{"only FF FE", {0xFF, 0xFE}, ""},
           Case{"FE FF is not a byte-order mark",
                {0xFE, 0xFF, 'a', 0},
                "\xEF\xBF\xBD\xEF\xBF\xBD"
                "a"},
           Case{"inner zero kept", {'a', 0, 'b', 0, 0}, std::string("a\0b", 3)},
           Case{"trailing blanks kept", {'a', ' ', '\n'}, "a \n"},
       }) {
    // Compares an optional with a string, which is equal only if a value is present, so a manifest
    // that could not be read fails even where the expected text is empty.
    EXPECT_EQ(manifest_of(c.data), c.text) << c.what;
  }
  // Only the first manifest counts.
  auto l = load(testing::pe_with_resources(
      {manifest_res({'o', 'n', 'e'}), {uint16_t{24}, uint16_t{2}, 0, {'t', 'w', 'o'}}}));
  EXPECT_EQ(read_manifest(l->source, list_ok(*l)), "one");
}

}  // namespace
}  // namespace tarnsight
