/*
 * Checks how pe_facts_report turns a parsed PE image and its PeDetails into facts, notes and a tab
 * of blocks. Fixture files take the long route: headers, resources, version, manifest and imports
 * are read, the report is built, and its JSON text is parsed back before anything is compared. The
 * remaining cases build PeImage and PeDetails by hand and inspect the Report in memory, which pins
 * down wording, order, limits and empty values. The resource list has to be read before the
 * version record and the manifest, because both are looked up in it. A last test runs the same
 * chain over a directory of installers and skips itself when there is nothing to read.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/text.h"
#include "engine/pe_facts_report.h"
#include "model/build.h"
#include "model/json_text.h"
#include "model/report_json.h"
#include "pe_test_util.h"

namespace tarnsight {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// The whole road on real images: headers, the four readers, the facts report,
// and the report's JSON text read back.

json facts_report_json(const std::string& file) {
  auto src = testing::open_pe_fixture(file);
  auto image = parse_pe_headers(src);
  EXPECT_TRUE(image) << image.error().text();
  PeDetails details;
  auto resources = list_resources(*image, src);
  EXPECT_TRUE(resources);
  // A failed resource read is already recorded by the check above; the empty list lets the
  // remaining readers and the report still run, so one failure does not hide others.
  details.resources = resources ? *resources : std::vector<PeResource>{};
  details.version = read_version_info(src, details.resources);
  details.manifest = read_manifest(src, details.resources);
  details.imports = read_imports(src, *image);
  Report report = unknown_report(FileFacts{file, testing::pe_fixture(file), src.len()});
  pe_facts_report(*image, details, report);
  // Going through text means the tests see what a consumer of the JSON sees, including keys that
  // are absent, and not the in-memory Report.
  auto doc = parse_json_text(report_to_json(report));
  EXPECT_TRUE(doc) << doc.error().text();
  return doc ? doc->value : json();
}

// Keyed by label, so the order of the facts is lost, and when a label occurs twice emplace keeps
// the first value. Tests that care about order index the JSON array instead.
std::map<std::string, std::string> fact_map(const json& facts) {
  std::map<std::string, std::string> out;
  for (const auto& f : facts) out.emplace(f["label"], f["value"]);
  return out;
}

// Returns a reference into tab, so the parsed document must outlive the result. A block without a
// title key reads as "" and is passed over.
const json& block_by_title(const json& tab, const std::string& title) {
  for (const auto& b : tab["blocks"]) {
    if (b.value("title", "") == title) return b;
  }
  // Static because the function returns a reference; a plain local would be gone by the time the
  // caller looks at it.
  static const json none;
  ADD_FAILURE() << "no block " << title;
  return none;
}

TEST(PeFacts, MakensisImagesEndToEnd) {
  json r = facts_report_json("nsis-x86.exe");
  auto facts = fact_map(r["facts"]);
  // Comparing the whole map also proves that no fact with another label was added.
  EXPECT_EQ(facts, (std::map<std::string, std::string>{
                       {"Product", "Demo Product"},
                       {"Version", "1.2.3.4"},
                       {"Publisher", "Example Co"},
                       {"Elevation", "Asks for administrator rights when started (UAC prompt)"}}));
  // Index 1 relies on the report's order, Product and then Version. The source shows that the
  // value came from FileVersion, the fallback when ProductVersion gives nothing.
  EXPECT_EQ(r["facts"][1]["evidence"][0]["source"], "PE version resource: FileVersion");
  EXPECT_TRUE(r["notes"].empty());
  ASSERT_EQ(r["tabs"].size(), 1u);
  const json& tab = r["tabs"][0];
  EXPECT_EQ(tab["id"], "pe");
  EXPECT_EQ(tab["title"], "PE");
  std::vector<std::string> blocks;
  // Tables carry an id, while fact and text blocks have only a title, so the title stands in and
  // the list shows every block in display order.
  for (const auto& b : tab["blocks"]) blocks.push_back(b.value("id", b.value("title", "")));
  EXPECT_EQ(blocks,
            (std::vector<std::string>{"Headers", "Version resource", "pe-sections", "pe-resources",
                                      "pe-imports", "Application manifest"}));
  auto headers = fact_map(tab["blocks"][0]["facts"]);
  EXPECT_EQ(headers["Machine"], "x86");
  EXPECT_EQ(headers["Format"], "PE32 (32-bit)");
  EXPECT_EQ(headers["Type"], "EXE");
  EXPECT_EQ(headers["Subsystem"], "Windows GUI");
  EXPECT_EQ(headers["Certificate table"], "none");
  EXPECT_EQ(headers["Manifest identity"], "Nullsoft.NSIS.exehead");
  EXPECT_NE(headers["Overlay"], "none");
  const json& sections = block_by_title(tab, "Sections");
  // Column 5 is Flags, the last of the six section columns.
  EXPECT_EQ(sections["rows"][0][5], "code X R");
  const json& imports = block_by_title(tab, "Imports");
  // Without this flag the loop would pass silently if no row named KERNEL32.dll.
  bool kernel = false;
  for (const auto& row : imports["rows"]) {
    if (row[0] == "KERNEL32.dll") {
      kernel = true;
      // Cells are strings in the JSON too, even in a number column.
      EXPECT_EQ(row[1], "65");
    }
  }
  EXPECT_TRUE(kernel);
  EXPECT_EQ(block_by_title(tab, "Application manifest")["mono"], true);

  json x64 = facts_report_json("nsis-x64.exe");
  auto h64 = fact_map(x64["tabs"][0]["blocks"][0]["facts"]);
  EXPECT_EQ(h64["Machine"], "x64");
  EXPECT_EQ(h64["Format"], "PE32+ (64-bit)");

  for (auto [file, text] :
       {std::pair{"nsis-user.exe", "Starts with your normal rights (may still elevate later)"},
        std::pair{"nsis-highest.exe", "Asks for administrator rights if your account has them"}}) {
    EXPECT_EQ(fact_map(facts_report_json(file)["facts"])["Elevation"], text) << file;
  }
}

TEST(PeFacts, SignedImageWithTrailingBytes) {
  auto src = testing::open_pe_fixture("nsis-x86-signed-tail.exe");
  auto image = parse_pe_headers(src);
  // Both levels are checked here because the certificate's offset and size are dereferenced
  // further down.
  ASSERT_TRUE(image && image->certificate);
  json r = facts_report_json("nsis-x86-signed-tail.exe");
  ASSERT_EQ(r["notes"].size(), 1u);
  const json& note = r["notes"][0];
  EXPECT_EQ(note["level"], "info");
  EXPECT_EQ(note["title"], "100 B appended after the signature");
  EXPECT_EQ(note["detail"],
            "These bytes are outside the signed data, so the signature says nothing about them.");
  EXPECT_EQ(note["evidence"][0]["source"], "Bytes after the certificate table");
  // The appended bytes start exactly where the certificate table ends, so the expected offset is
  // computed from the parsed image and not written as a number.
  EXPECT_EQ(note["evidence"][0]["offset"], image->certificate->offset + image->certificate->size);
  EXPECT_EQ(note["evidence"][0]["length"], 100);

  for (const auto& f : r["tabs"][0]["blocks"][0]["facts"]) {
    if (f["label"] == "Overlay") {
      const json& e = f["evidence"][0];
      // The overlay has to stop where the certificate table begins; otherwise the signature itself
      // would be counted as extra data.
      EXPECT_EQ(e["offset"].get<uint64_t>() + e["length"].get<uint64_t>(),
                image->certificate->offset);
      EXPECT_EQ(f["value"], fmt::format("{} at 0x{:X}", format_size(image->overlay.length),
                                        image->overlay.start));
    }
    if (f["label"] == "Certificate table") {
      EXPECT_EQ(f["evidence"][0]["source"], "Security data directory");
      EXPECT_EQ(f["evidence"][0]["length"], image->certificate->size);
    }
  }
}

// ---------------------------------------------------------------------------
// Built from values: the report reads nothing from the file.

PeImage sample_image() {
  // The numbers agree where the report needs them to: the image ends at 0x2000 and the overlay's
  // 0x1000 bytes run from there to the file size, 0x3000. No such file exists, which is fine
  // because the report works from these values alone.
  PeImage image;
  image.file_size = 0x3000;
  image.machine = 0x14C;
  image.subsystem = 2;
  image.size_of_headers = 0x400;
  image.image_end = 0x2000;
  image.overlay = {true, 0x2000, 0x1000};
  // Each entry is name, virtual address, virtual size, raw offset, raw size and flags. In the
  // first, 0x60000020 combines code (0x20), execute (0x20000000) and read (0x40000000), shown as
  // "code X R". The .bss entry has no raw bytes and an offset far past the end of the file, and
  // the flags of "odd" contain no bit that the table spells out.
  image.sections = {{".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020},
                    {".data", 0x2000, 0x100, 0xC00, 0x200, 0xC0000040},
                    {".bss", 0x3000, 0x100, 0x7FFF0000, 0, 0xC0000080},
                    {"odd", 0x4000, 0x10, 0x1000, 0x10, 0x02000000}};
  return image;
}

// Facts passed as existing are in place before the report runs, as if an earlier reader had found
// them. This is how the tests see which facts are held back and where new ones are appended.
Report run(const PeImage& image, const PeDetails& details, std::vector<Fact> existing = {}) {
  Report report = unknown_report(FileFacts{"a.exe", std::nullopt, 0x3000});
  report.facts = std::move(existing);
  pe_facts_report(image, details, report);
  return report;
}

// The reference points into r, so callers keep the Report in a named variable; taking it from a
// temporary would leave it dangling.
const Tab& pe_tab(const Report& r) {
  EXPECT_EQ(r.tabs.size(), 1u);
  return r.tabs.back();
}

// Finds a table by its id or a fact block by its title, and gives null when there is no match or T
// is another type. Both branches are compiled for either T, so a plain return of the pointer would
// not compile; the cast gets past that, and the is_same_v test ensures it only runs when the two
// types are the same. The result points into the tab.
template <typename T>
const T* find_block(const Tab& tab, std::string_view name) {
  for (const Block& b : tab.blocks) {
    if (const auto* t = std::get_if<Table>(&b); t && std::is_same_v<T, Table> && t->id == name) {
      return reinterpret_cast<const T*>(t);
    }
    if (const auto* f = std::get_if<BlockFacts>(&b);
        f && std::is_same_v<T, BlockFacts> && f->title == name) {
      return reinterpret_cast<const T*>(f);
    }
  }
  return nullptr;
}

// Missing data comes back as a marker string, so a comparison fails with readable text instead of
// dereferencing null. "(none)" in brackets means that the label is absent, unlike the plain "none"
// which some facts have as their value.
std::string header(const Report& r, std::string_view label) {
  const auto* h = find_block<BlockFacts>(pe_tab(r), "Headers");
  if (!h) return "(no headers)";
  auto v = fact_value_by_label(h->facts, label);
  return v ? std::string(*v) : "(none)";
}

Fact fact(std::string label, std::string value, Evidence e) {
  return fact_with_evidence(label, std::move(value), std::move(e));
}

TEST(PeFacts, IdentityFactsFromTheVersionResource) {
  // ProductName is empty on purpose, so Product has to fall back to FileDescription. FileVersion
  // stands before ProductVersion, yet 2.1 is expected: the choice goes by key and not by position.
  const VersionStrings strings = {{"ProductName", ""},
                                  {"FileDescription", "Desc"},
                                  {"FileVersion", "2.0"},
                                  {"ProductVersion", "2.1"},
                                  {"CompanyName", "Co"}};
  const Fact bundle = fact("Bundle name", "B", evidence_from("x"));
  const Fact version_only = fact("Version", "9", evidence_from("x"));
  struct Case {
    const char* what;
    std::optional<VersionInfo> version;
    std::vector<Fact> existing;
    std::vector<Fact> expected;
  };
  // A bundle name found earlier holds back all three facts, while an earlier Version holds back
  // only the new Version. Keys match in any letter case, and the evidence uses the standard
  // spelling: "fileversion" is reported as FileVersion. Empty values give no fact.
  const std::vector<Case> cases = {
      {"no version resource", std::nullopt, {}, {}},
      {"all three",
       VersionInfo{strings, {}, {}},
       {},
       {fact("Product", "Desc", version_resource_evidence("FileDescription")),
        fact("Version", "2.1", version_resource_evidence("ProductVersion")),
        fact("Publisher", "Co", version_resource_evidence("CompanyName"))}},
      {"a reader named the bundle", VersionInfo{strings, {}, {}}, {bundle}, {bundle}},
      {"only Version was set",
       VersionInfo{strings, {}, {}},
       {version_only},
       {version_only, fact("Product", "Desc", version_resource_evidence("FileDescription")),
        fact("Publisher", "Co", version_resource_evidence("CompanyName"))}},
      {"no values", VersionInfo{{{"ProductName", ""}, {"Comments", "c"}}, {}, {}}, {}, {}},
      {"FileVersion when there is no ProductVersion",
       VersionInfo{{{"fileversion", "3.0"}}, {}, {}},
       {},
       {fact("Version", "3.0", version_resource_evidence("FileVersion"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeDetails details;
    details.version = c.version;
    Report r = run(sample_image(), details, c.existing);
    // Comparing the whole vector also fixes the order: earlier facts stay in front, then Product,
    // Version and Publisher.
    EXPECT_EQ(r.facts, c.expected);
  }
  // Each of these labels already names the program, so only the earlier fact is left, although the
  // same strings would otherwise give three.
  for (const char* label : {"Product", "App name", "Package name", "Name"}) {
    PeDetails details;
    details.version = VersionInfo{strings, {}, {}};
    EXPECT_EQ(run(sample_image(), details, {fact(label, "x", evidence_from("x"))}).facts.size(), 1u)
        << label;
  }
  // Only the source is filled in; a version string is cited by its key, with no offset or length.
  EXPECT_EQ(version_resource_evidence("CompanyName"),
            (Evidence{"PE version resource: CompanyName", {}, {}, {}, {}, {}}));
}

TEST(PeFacts, ElevationAndIdentityFromTheManifest) {
  struct Case {
    const char* what;
    std::string manifest;
    std::optional<std::string> elevation;  // the fact's value
    std::optional<std::string> raw;
    std::optional<std::string> identity;
  };
  // The rows pin down a text search and not an XML parser. The element requestedExecutionLevel is
  // found in any letter case, but its level attribute and the known values must match exactly; an
  // unknown value such as RequireAdministrator is shown as written. For the identity,
  // assemblyIdentity must match exactly, and name= needs a closed quote before the element's own
  // closing bracket, with no blanks around the equals sign. An empty attribute counts as present,
  // so "" and {} are different expectations.
  const std::vector<Case> cases = {
      {"double quotes",
       R"(<assemblyIdentity type="win32" name="Demo.App" version="1.0.0.0"/><requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
       "Asks for administrator rights when started (UAC prompt)", "requireAdministrator",
       "Demo.App"},
      {"single quotes",
       "<requestedExecutionLevel level='highestAvailable'/>",
       "Asks for administrator rights if your account has them",
       "highestAvailable",
       {}},
      {"as invoker",
       "<requestedExecutionLevel level=\"asInvoker\"/>",
       "Starts with your normal rights (may still elevate later)",
       "asInvoker",
       {}},
      {"another case",
       "<requestedExecutionLevel level=\"RequireAdministrator\"/>",
       "requestedExecutionLevel = RequireAdministrator",
       "RequireAdministrator",
       {}},
      {"empty level",
       "<requestedExecutionLevel level=\"\"/>",
       "requestedExecutionLevel = ",
       "",
       {}},
      {"element name in capitals",
       "<REQUESTEDEXECUTIONLEVEL level='asInvoker'/>",
       "Starts with your normal rights (may still elevate later)",
       "asInvoker",
       {}},
      {"no level attribute", "<requestedExecutionLevel LEVEL=\"asInvoker\"/>", {}, {}, {}},
      {"unclosed quote", "<requestedExecutionLevel level=\"asInvoker/>", {}, {}, {}},
      {"no requestedExecutionLevel", "<assemblyIdentity name=''/>", {}, {}, ""},
      {"blanks around the equals sign", "<assemblyIdentity name = \"Demo\"/>", {}, {}, {}},
      {"name outside the element",
       "<assemblyIdentity version=\"1\"/><x name=\"Demo\"/>",
       {},
       {},
       {}},
      {"no closing bracket", "<assemblyIdentity name=\"Demo\"", {}, {}, {}},
      {"name quote not closed in the element", "<assemblyIdentity name=\"Demo/>\"", {}, {}, {}},
      {"assemblyidentity in lower case", "<assemblyidentity name=\"Demo\"/>", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeDetails details;
    details.manifest = c.manifest;
    // An Elevation fact already there does not stop a second one.
    Report r = run(sample_image(), details, {fact("Elevation", "earlier", evidence_from("x"))});
    if (c.elevation) {
      ASSERT_EQ(r.facts.size(), 2u);
      Evidence e = evidence_from("Application manifest: requestedExecutionLevel");
      // The raw evidence keeps the level as it stands in the manifest, while the fact's value is
      // the sentence made from it.
      e.raw = c.raw;
      EXPECT_EQ(r.facts[1], fact("Elevation", *c.elevation, e));
    } else {
      EXPECT_EQ(r.facts.size(), 1u);
    }
    // The fallback has to be the same marker that header() returns for an absent label. An empty
    // name is still a fact, with "" as its value.
    EXPECT_EQ(header(r, "Manifest identity"), c.identity.value_or("(none)"));
    // The manifest text closes the tab and is shown unchanged, even when nothing could be found in
    // it.
    const Block& last = pe_tab(r).blocks.back();
    ASSERT_TRUE(std::holds_alternative<BlockText>(last));
    EXPECT_EQ(std::get<BlockText>(last), (BlockText{"Application manifest", c.manifest, true}));
  }
}

TEST(PeFacts, HeaderFacts) {
  PeImage image = sample_image();
  Report r = run(image, {});
  const auto* h = find_block<BlockFacts>(pe_tab(r), "Headers");
  ASSERT_TRUE(h);
  std::vector<std::string> labels;
  for (const Fact& f : h->facts) {
    labels.push_back(f.label);
    EXPECT_EQ(f.certainty, Certainty::Certain);
    EXPECT_EQ(f.evidence.size(), 1u);
  }
  // There is no Manifest identity here because the details are empty; the other labels appear
  // whatever their values are.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Machine", "Format", "Type", "Subsystem", "Link timestamp",
                                      "Image end on disk", "Overlay", "Certificate table"}));
  EXPECT_EQ(h->facts[0].evidence[0], evidence_at("COFF header Machine", 0, 0));
  // 0x1000 is 4096 bytes, hence "4.0 KB".
  EXPECT_EQ(h->facts[6],
            fact("Overlay", "4.0 KB at 0x2000",
                 evidence_at("Data after the image, before the signature", 0x2000, 0x1000)));
  EXPECT_EQ(h->facts[7],
            fact("Certificate table", "none", evidence_from("Security data directory is empty")));
  EXPECT_EQ(header(r, "Image end on disk"), "0x2000");
  EXPECT_TRUE(r.notes.empty());

  // Now the certificate table takes the place of the overlay: it covers 0x2000 to 0x3000, and 1536
  // bytes (1.5 KB) follow it. The Overlay fact stays with the value "none", and the trailing bytes
  // become a note.
  image.overlay = {false, 0x2000, 0};
  image.certificate = PeCertificate{0x2000, 0x1000};
  image.after_certificate = PeByteRange{0x3000, 1536};
  r = run(image, {});
  // The block is looked up again because h pointed into the report that the assignment has just
  // replaced.
  const auto* signed_headers = find_block<BlockFacts>(pe_tab(r), "Headers");
  EXPECT_EQ(signed_headers->facts[6],
            fact("Overlay", "none", evidence_from("Image runs to the signature / end of file")));
  EXPECT_EQ(signed_headers->facts[7], fact("Certificate table", "4.0 KB at 0x2000",
                                           evidence_at("Security data directory", 0x2000, 0x1000)));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].title, "1.5 KB appended after the signature");
  EXPECT_EQ(
      r.notes[0].evidence,
      (std::vector<Evidence>{evidence_at("Bytes after the certificate table", 0x3000, 1536)}));

  struct Case {
    uint16_t machine;
    bool plus;
    uint16_t characteristics;
    uint16_t subsystem;
    uint32_t timestamp;
    std::vector<std::string> values;  // Machine, Format, Type, Subsystem, Link timestamp
  };
  // Format follows the pe32_plus flag and not the machine, so ARM64 can appear with PE32. Type
  // depends on bit 0x2000: 0x2102 is a DLL, 0x0022 an EXE. Subsystems without a name are shown as
  // decimal numbers. The timestamp is unsigned and dated in UTC: 0xFFFFFFFF falls in 2106, and
  // 951782399 is the last second of 28 February 2000, so a slip of one second would show the 29th.
  for (const Case& c : {
           Case{0xAA64,
                false,
                0x2102,
                3,
                0,
                {"ARM64", "PE32 (32-bit)", "DLL", "Console", "0x00000000 (1970-01-01)"}},
           Case{0x200,
                true,
                0x0022,
                10,
                0xFFFFFFFF,
                {"other", "PE32+ (64-bit)", "EXE", "10", "0xFFFFFFFF (2106-02-07)"}},
           Case{0x1C4,
                false,
                0,
                2,
                1700000000,
                {"ARM", "PE32 (32-bit)", "EXE", "Windows GUI", "0x6553F100 (2023-11-14)"}},
           Case{0x8664,
                true,
                0x2000,
                0,
                951782399,
                {"x64", "PE32+ (64-bit)", "DLL", "0", "0x38BB0BFF (2000-02-28)"}},
       }) {
    PeImage i = sample_image();
    i.machine = c.machine;
    i.pe32_plus = c.plus;
    i.characteristics = c.characteristics;
    i.subsystem = c.subsystem;
    i.timestamp = c.timestamp;
    Report cr = run(i, {});
    std::vector<std::string> got;
    for (const char* label : {"Machine", "Format", "Type", "Subsystem", "Link timestamp"}) {
      got.push_back(header(cr, label));
    }
    EXPECT_EQ(got, c.values);
  }
}

TEST(PeFacts, BlocksAndSectionsTable) {
  // Without version, resources, imports or manifest: Headers and Sections only.
  Report bare = run(sample_image(), {});
  const Tab& tab = pe_tab(bare);
  EXPECT_EQ(tab.id, "pe");
  EXPECT_EQ(tab.title, "PE");
  EXPECT_EQ(tab.count, std::nullopt);
  ASSERT_EQ(tab.blocks.size(), 2u);
  EXPECT_TRUE(bare.facts.empty());
  EXPECT_EQ(bare.kind.id, "unknown");

  const Table& sections = std::get<Table>(tab.blocks[1]);
  EXPECT_EQ(sections.id, "pe-sections");
  EXPECT_EQ(sections.title, "Sections");
  EXPECT_EQ(sections.columns,
            (std::vector<Column>{mono_column("Name"), mono_column("Virtual address"),
                                 number_column("Virtual size"), mono_column("Raw offset"),
                                 number_column("Raw size"), mono_column("Flags")}));
  // Addresses and offsets are in hexadecimal and sizes in decimal, so 0x800 becomes 2048. Flags
  // without a word of their own add nothing, which leaves the last cell empty.
  EXPECT_EQ(sections.rows, (std::vector<std::vector<std::string>>{
                               {".text", "0x1000", "2048", "0x400", "2048", "code X R"},
                               {".data", "0x2000", "256", "0xC00", "512", "data R W"},
                               {".bss", "0x3000", "256", "0x7FFF0000", "0", "R W"},
                               {"odd", "0x4000", "16", "0x1000", "16", ""}}));
  // Row offsets run parallel to the rows. The .bss section, with no bytes in the file, keeps an
  // empty entry so that later rows still match theirs.
  EXPECT_EQ(sections.row_offsets, (std::vector<std::optional<uint64_t>>{0x400, 0xC00, {}, 0x1000}));
  EXPECT_EQ(sections.total_rows, std::nullopt);

  // With no sections the table is still there, and its row offsets are an empty list, which
  // differs from having no offsets at all as in the imports table.
  PeImage empty = sample_image();
  empty.sections.clear();
  Report empty_report = run(empty, {});
  const Table& none = std::get<Table>(pe_tab(empty_report).blocks[1]);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.row_offsets, std::vector<std::optional<uint64_t>>{});

  // An empty version resource still gives its block; the fixed versions come first.
  PeDetails details;
  details.version = VersionInfo{};
  Report empty_version = run(sample_image(), details);
  const Tab& with_empty = pe_tab(empty_version);
  ASSERT_EQ(with_empty.blocks.size(), 3u);
  EXPECT_EQ(std::get<BlockFacts>(with_empty.blocks[1]), (BlockFacts{"Version resource", {}}));

  details.version = VersionInfo{{{"CompanyName", "Co"}, {"Comments", ""}}, "1.2.3.4", "5.6.7.8"};
  details.resources = {PeResource{0x600, uint16_t{16}, uint16_t{1}, 0x409, 0x2000, 0x100}};
  details.imports = {ImportedDll{"A.dll", {"F"}}};
  // An empty manifest is still a manifest: the optional is set, so the text block appears. Leaving
  // it unset would drop the block.
  details.manifest = "";
  Report full = run(sample_image(), details);
  const Tab& all = pe_tab(full);
  ASSERT_EQ(all.blocks.size(), 6u);
  // The block lists every string, including the empty Comments, although empty values are left out
  // of the identity facts.
  EXPECT_EQ(std::get<BlockFacts>(all.blocks[1]),
            (BlockFacts{"Version resource",
                        {fact("File version (fixed)", "1.2.3.4",
                              version_resource_evidence("VS_FIXEDFILEINFO")),
                         fact("Product version (fixed)", "5.6.7.8",
                              version_resource_evidence("VS_FIXEDFILEINFO")),
                         fact("CompanyName", "Co", version_resource_evidence("CompanyName")),
                         fact("Comments", "", version_resource_evidence("Comments"))}}));
  EXPECT_EQ(std::get<Table>(all.blocks[3]).id, "pe-resources");
  EXPECT_EQ(std::get<Table>(all.blocks[4]).id, "pe-imports");
  EXPECT_EQ(std::get<BlockText>(all.blocks[5]), (BlockText{"Application manifest", "", true}));
  // The facts report adds to what is there and changes nothing else.
  Report before = unknown_report(FileFacts{"a.exe", std::nullopt, 0x3000});
  // A tab and a warning from elsewhere, to show that the new tab goes behind the old one and that
  // existing notes survive.
  before.tabs.push_back(tab_new("other", "Other"));
  before.notes.push_back(note_new(NoteLevel::Warn, "kept"));
  Report after = before;
  pe_facts_report(sample_image(), details, after);
  ASSERT_EQ(after.tabs.size(), 2u);
  EXPECT_EQ(after.tabs[0], before.tabs[0]);
  EXPECT_EQ(after.notes, before.notes);
  // Taking off the added tab and the added facts has to give back the starting report. The
  // whole-struct comparison then covers all other fields without naming them.
  after.tabs.pop_back();
  after.facts.clear();
  EXPECT_EQ(after, before);
}

// Names count up from 0 and offsets lie 16 bytes apart, so a test can tell from a row which entry
// it came from. The name is 16 bits wide, so n must stay within 65536 for the names to be
// distinct.
std::vector<PeResource> resources(size_t n) {
  std::vector<PeResource> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(PeResource{0x1000 + 16 * i, uint16_t{10}, static_cast<uint16_t>(i), 0x409,
                             static_cast<uint32_t>(0x2000 + 16 * i), 16});
  }
  return out;
}

TEST(PeFacts, ResourcesTable) {
  PeDetails details;
  // The explicit uint16_t and std::string choose between a numeric and a textual type or name.
  // Only the low 16 bits of the language are shown, so 0x10409 becomes 0x0409. A missing offset
  // gives a blank cell, while offset 0 is a real value and gives "0x0". Type 3 has a known name;
  // type 13 is shown as its number.
  details.resources = {
      PeResource{0x1234, uint16_t{3}, uint16_t{1}, 0x10409, 0x2000, 744},
      PeResource{std::nullopt, std::string("MYTYPE"), std::string("CONFIG"), 7, 0x9000, 5},
      PeResource{0, uint16_t{13}, uint16_t{2}, 0, 0, 0},
  };
  Report r1 = run(sample_image(), details);
  const Table* t = find_block<Table>(pe_tab(r1), "pe-resources");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Resources");
  EXPECT_EQ(t->columns,
            (std::vector<Column>{mono_column("Type"), mono_column("Name"), mono_column("Language"),
                                 number_column("Size"), mono_column("File offset")}));
  EXPECT_EQ(t->rows,
            (std::vector<std::vector<std::string>>{{"ICON", "#1", "0x0409", "744", "0x1234"},
                                                   {"MYTYPE", "CONFIG", "0x0007", "5", ""},
                                                   {"#13", "#2", "0x0000", "0", "0x0"}}));
  EXPECT_EQ(t->row_offsets, (std::vector<std::optional<uint64_t>>{0x1234, {}, 0}));
  EXPECT_EQ(t->total_rows, std::nullopt);
}

TEST(PeFacts, ResourceTableCapSetsTotalRows) {
  PeDetails details;
  details.resources = resources(6000);
  // A gap inside the part that is kept: entry 10 must stay empty and not shift the offsets after
  // it.
  details.resources[10].file_offset.reset();
  Report r2 = run(sample_image(), details);
  const Table* t = find_block<Table>(pe_tab(r2), "pe-resources");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows.size(), 5000u);
  ASSERT_TRUE(t->row_offsets);
  EXPECT_EQ(t->row_offsets->size(), 5000u);
  EXPECT_EQ((*t->row_offsets)[10], std::nullopt);
  EXPECT_EQ(t->rows[4999][1], "#4999");
  // The total is set only when rows were cut, so a reader can tell that 1000 of the 6000 are not
  // listed.
  EXPECT_EQ(t->total_rows, 6000u);

  // Exactly at the limit nothing is cut, so no total is expected; a limit test off by one would
  // show here.
  details.resources = resources(5000);
  Report r3 = run(sample_image(), details);
  t = find_block<Table>(pe_tab(r3), "pe-resources");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows.size(), 5000u);
  EXPECT_EQ(t->total_rows, std::nullopt);
}

TEST(PeFacts, ImportsTable) {
  ImportedDll big{"BIG.dll", {}};
  // Each name is 12 characters long, so joined with ", " the list has 3000 * 14 - 2 = 41998
  // characters, far above the 2000 that a cell shows.
  for (int i = 0; i < 3000; ++i) big.functions.push_back(fmt::format("Function{:04}", i));
  PeDetails details;
  details.imports = {big, ImportedDll{"WS2_32.dll", {"#17", "send"}}, ImportedDll{"", {}}};
  Report r4 = run(sample_image(), details);
  const Table* t = find_block<Table>(pe_tab(r4), "pe-imports");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Imports");
  EXPECT_EQ(t->columns, (std::vector<Column>{mono_column("DLL"), number_column("Functions"),
                                             mono_column("Names")}));
  ASSERT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(t->rows[0][1], "3000");
  std::string joined;
  for (const auto& f : big.functions) joined += (joined.empty() ? "" : ", ") + f;
  // The names are cut after 2000 characters and an ellipsis (three bytes in UTF-8) is added, while
  // the count beside them stays at the full 3000. Cutting by bytes with substr is right here
  // because the names are ASCII.
  EXPECT_EQ(t->rows[0][2], joined.substr(0, 2000) + "\xE2\x80\xA6");
  EXPECT_EQ(t->rows[1], (std::vector<std::string>{"WS2_32.dll", "2", "#17, send"}));
  EXPECT_EQ(t->rows[2], (std::vector<std::string>{"", "0", ""}));
  EXPECT_EQ(t->row_offsets, std::nullopt);

  // Names of several bytes per character are cut by characters.
  ImportedDll wide{"W.dll", {std::string(3000, 'x') + "\xC3\xA9"}};
  // This makes 2001 characters in 2003 bytes. Cutting at 2000 characters keeps the first two-byte
  // letter whole and drops the second; cutting at 2000 bytes would leave half a letter and invalid
  // UTF-8.
  wide.functions[0] = std::string(1999, 'x') + "\xC3\xA9\xC3\xA9";
  details.imports = {wide};
  Report r5 = run(sample_image(), details);
  t = find_block<Table>(pe_tab(r5), "pe-imports");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows[0][2], std::string(1999, 'x') + "\xC3\xA9\xE2\x80\xA6");
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

// Real installers made elsewhere: every program in the corpus reads whole.
TEST(PeFacts, CorpusProgramsGetTheWholeReport) {
  const std::filesystem::path corpus = TARNSIGHT_CORPUS;
  // The corpus is optional, so a machine without it reports a skip and not a failure.
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus";
  int programs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // Entries that cannot be opened are passed over, as are files that do not begin with the two
    // letters MZ of a DOS header. A failed or short read compares unequal to MZ and is skipped the
    // same way.
    auto src = open_file_source(entry.path().string());
    if (!src) continue;
    Bytes mz = src->read_vec_upto(0, 2).value_or(Bytes{});
    if (mz != Bytes{'M', 'Z'}) continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Counted only after the MZ check, so the skip at the end means that no program was examined.
    // The trace above names the file in a failure message, since directory order is not fixed.
    ++programs;
    auto image = parse_pe_headers(*src);
    ASSERT_TRUE(image) << image.error().text();
    // The overlay may reach the end of the file but must not run past it.
    EXPECT_LE(image->overlay.start + image->overlay.length, image->file_size);
    PeDetails details;
    auto resources = list_resources(*image, *src);
    ASSERT_TRUE(resources) << resources.error().text();
    details.resources = *resources;
    details.version = read_version_info(*src, details.resources);
    details.manifest = read_manifest(*src, details.resources);
    details.imports = read_imports(*src, *image);
    EXPECT_FALSE(details.imports.empty());
    Report report = unknown_report(FileFacts{entry.path().filename().string(), {}, src->len()});
    pe_facts_report(*image, details, report);
    ASSERT_EQ(report.tabs.size(), 1u);
    EXPECT_TRUE(parse_json_text(report_to_json(report)));
  }
  // Without this a directory holding no programs would count as a pass although nothing had been
  // checked.
  if (programs == 0) GTEST_SKIP() << "no programs in the corpus";
}

}  // namespace
}  // namespace tarnsight
