// The bundle analysis: installer kind, manifest failures, identity facts and
// the container size cross-check.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "base/byte_cursor.h"
#include "bundle_fixtures.h"
#include "families/burn/analyze.h"
#include "families/burn/family.h"
#include "support/pe_builder.h"
#include "support/report_lookup.h"

namespace tarnsight {
namespace {

using burn_test::analyse_bundle;
using burn_test::open_bundle;
using burn_test::packed_file;

// Both the section of the sample bundle and the one identity() builds carry this code, so manifest
// codes are compared with it.
constexpr const char* kCode = "{8C3E5F21-7A4B-4D6E-9F10-2B3C4D5E6F70}";
// Evidence taken from the manifest starts with this text; the tests append the element and
// attribute.
constexpr const char* kManifestSource = "Burn manifest (file '0' in the UX container): ";

// Keeps the report's order, so comparing with a list checks order as well as presence.
std::vector<std::string> labels(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(f.label);
  return out;
}

std::vector<std::string> tab_ids(const Report& r) {
  std::vector<std::string> out;
  for (const Tab& t : r.tabs) out.push_back(t.id);
  return out;
}

// A missing fact comes back as "(none)", which gives a readable mismatch instead of reading an
// empty optional.
std::string value(const Report& r, std::string_view label) {
  return std::string(fact_value_by_label(r.facts, label).value_or("(none)"));
}

TEST(BurnAnalysis, MinimalBundle) {
  const auto a = analyse_bundle("min-bundle.exe");
  ASSERT_TRUE(a.result) << a.result.error();
  const Report& r = a.report;
  // The same bundle is opened a second time for its raw bytes, so the expected offsets and sizes
  // are worked out from the file and not written down as numbers.
  const auto b = open_bundle("min-bundle.exe");
  const uint64_t section_offset = find_section(b.image.sections, ".wixburn")->raw_offset;

  EXPECT_EQ(r.kind.id, "burn");
  EXPECT_EQ(r.kind.label, "WiX Burn bundle (bootstrapper)");
  EXPECT_EQ(r.kind.built_with, "WiX Toolset 3.11.2.4516 (Burn engine)");
  EXPECT_EQ(r.kind.certainty, Certainty::Certain);
  ASSERT_EQ(r.kind.evidence.size(), 1u);
  EXPECT_EQ(r.kind.evidence[0].source, ".wixburn section");
  EXPECT_EQ(r.kind.evidence[0].offset, section_offset);
  EXPECT_EQ(r.kind.evidence[0].length, 56u);
  EXPECT_EQ(r.kind.evidence[0].raw, "magic 0x00F14300, section version 2");

  // The order counts: the checks below pick facts by position, 0 for the name, 3 for the bundle
  // code and 8 for the toolset version.
  const std::vector<std::pair<std::string, std::string>> want{
      {"Bundle name", "Demo Bundle"},
      {"Bundle version", "1.2.3.0"},
      {"Publisher", "Demo Corp"},
      {"Bundle code", kCode},
      {"Upgrade code", "{5A0C1E2F-3B4D-4E6F-8A9B-0C1D2E3F4A5B}"},
      {"Dependency provider key", "Demo.Bundle"},
      {"Install scope", "Per-machine bundle (asks for administrator rights)"},
      {"Bootstrapper application", "WiX standard bootstrapper application (wixstdba.dll)"},
      {"Built with", "WiX Toolset 3.11.2.4516"},
      {"Manifest schema", "WiX v3 (schemas.microsoft.com/wix/2008/Burn)"},
  };
  // Stops the test on a wrong count, since the loop indexes r.facts by the length of the expected
  // list.
  ASSERT_EQ(r.facts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.facts[i].label, want[i].first);
    EXPECT_EQ(r.facts[i].value, want[i].second);
    ASSERT_EQ(r.facts[i].evidence.size(), 1u);
  }
  EXPECT_EQ(r.facts[0].evidence[0].source, std::string(kManifestSource) + "<Arp DisplayName>");
  EXPECT_EQ(r.facts[3].evidence[0].source, ".wixburn section");
  const Fact& built = r.facts[8];
  // The version is only Likely because it is inferred from a text near a known message in the
  // engine, while the installer kind above is Certain.
  EXPECT_EQ(built.certainty, Certainty::Likely);
  EXPECT_EQ(built.evidence[0].source,
            "Burn engine: version literal next to the engine's 'Failed to get OS info.' message");
  EXPECT_EQ(built.evidence[0].length, 11u);
  const auto& bytes = b.source.bytes();
  // Reads the 11 bytes the evidence points at, which proves that the offset is a position in the
  // whole file and not one within a section.
  EXPECT_EQ(std::string(bytes.begin() + *built.evidence[0].offset,
                        bytes.begin() + *built.evidence[0].offset + 11),
            "3.11.2.4516");
  EXPECT_EQ(
      testing::find_note(r, "The bundle code differs between the Burn section and the manifest"),
      nullptr);

  ASSERT_EQ(tab_ids(r),
            (std::vector<std::string>{"bundle", "packages", "payloads", "variables", "manifest"}));
  const Tab& tab = r.tabs[0];
  ASSERT_EQ(tab.blocks.size(), 4u);
  // std::get throws if the block at this position has another type, so a change in block order
  // fails here.
  const auto& facts = std::get<BlockFacts>(tab.blocks[1]);
  EXPECT_EQ(facts.title, "Burn section");
  EXPECT_EQ(labels(facts.facts),
            (std::vector<std::string>{"Section version", "Bundle code", "Engine (stub) size",
                                      "Original checksum", "Original engine signature",
                                      "Container format", "Containers"}));
  // The file is the engine stub followed by the two cabinets, so the stub is what remains after
  // taking both away. With cabinets of 100 and 120 bytes in a 1220-byte file, the stub would be
  // 1000 bytes, the UX container would start at 1000 and the attached one at 1100.
  const uint64_t ux = packed_file("ux.cab").size(), att = packed_file("att.cab").size();
  const uint64_t stub = b.source.len() - ux - att;
  std::vector<std::string> values;
  for (const Fact& f : facts.facts) values.push_back(f.value);
  EXPECT_EQ(values,
            (std::vector<std::string>{"2", kCode, fmt::format("{} bytes (0x{:X})", stub, stub),
                                      "0x00000000", "none recorded", "1 (cabinet)", "2"}));
  const auto& table = std::get<Table>(tab.blocks[2]);
  EXPECT_EQ(table.id, "burn-containers");
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0],
            (std::vector<std::string>{"0", "UX (bootstrapper application + manifest)",
                                      fmt::format("0x{:X}", stub), std::to_string(ux), "3", "MSZIP",
                                      fmt::format("found: cabinet header at the end of the "
                                                  "{}-byte engine stub (0x{:X})",
                                                  stub, stub)}));
  EXPECT_EQ(table.rows[1][4], "1");
  EXPECT_EQ(table.rows[1][5], "none");
  EXPECT_EQ(
      table.rows[1][6],
      fmt::format("found: cabinet header at 0x{:X}, right after the UX container", stub + ux));
  // The numeric offsets run parallel to the rows and must agree with the hexadecimal text in
  // column 2.
  EXPECT_EQ(table.row_offsets, (std::vector<std::optional<uint64_t>>{stub, stub + ux}));
}

// The manifest and the bootstrapper application's data come from one pass
// over the UX container's folder: the reads of its data blocks (the reads
// that start past the cabinet's directory) come to its data's size, and the
// data file the manifest names is still read and shown.
TEST(BurnAnalysis, OnePassOverTheUxContainer) {
  const auto b = open_bundle("min-bundle.exe");
  const auto s = burn::parse_burn_section(b.source, b.image.sections);
  // Two levels are checked: that parsing succeeded and that it found a section. The next line goes
  // through both.
  ASSERT_TRUE(s && *s);
  const uint64_t ux = (*s)->stub_size, ux_size = (*s)->container_sizes[0];
  const Bytes& bytes = b.source.bytes();
  // The cabinet header takes 36 bytes when it has no optional fields, and the first folder entry
  // begins with the 4-byte offset of its data. Reading that offset at 36 therefore needs 40 bytes,
  // and the sample cabinet must not use the optional fields.
  ASSERT_GE(bytes.size(), ux + 40);
  const uint64_t data =
      ux + le_u32_at(bytes, static_cast<size_t>(ux + 36));  // folder 0's coffCabStart
  // Passes reads through and adds up the bytes of those that start within [from, to). A read that
  // starts in the directory isn't counted even if it runs on into the data. The counter is mutable
  // because read_at is const.
  struct CountingSource final : ByteSource {
    const ByteSource& inner;
    uint64_t from, to;
    mutable uint64_t read = 0;
    CountingSource(const ByteSource& s, uint64_t f, uint64_t t) : inner(s), from(f), to(t) {}
    uint64_t len() const override { return inner.len(); }
    IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
      auto got = inner.read_at(offset, buffer);
      // Adds the bytes actually delivered, so failed reads count for nothing and short reads for
      // their real length.
      if (got && offset >= from && offset < to) read += *got;
      return got;
    }
  } counted(b.source, data, ux + ux_size);
  Report report = unknown_report(FileFacts{});
  ASSERT_TRUE(burn::analyze_bundle(counted, b.image, report));
  // Without this, the upper bound below would also hold if the analysis never read through the
  // counting source.
  EXPECT_GT(counted.read, 0u);
  // A second pass would go over the limit: with 800 bytes of data, one pass reads at most 800 and
  // two read about 1600.
  EXPECT_LE(counted.read, ux + ux_size - data);
  bool ba_data_shown = false;
  for (const Tab& tab : report.tabs) {
    for (const Block& block : tab.blocks) {
      const auto* text = std::get_if<BlockText>(&block);
      if (text && text->title == "BootstrapperApplicationData.xml") {
        ba_data_shown = text->body.find("WixBundleProperties") != std::string::npos;
      }
    }
  }
  EXPECT_TRUE(ba_data_shown);
}

// A bundle with an unusable manifest is still a successful analysis. It keeps its kind, gets a
// single Limit note with the reason, and shows only what the section itself can tell.
TEST(BurnAnalysis, ManifestFailuresEndEarly) {
  const struct {
    const char* file;
    const char* title;
    const char* detail;
    // Whether the note carries one evidence entry; in the other cases it must have none.
    bool section_evidence;
  } cases[] = {
      {"no-manifest.exe", "The Burn manifest could not be read",
       "Without it, the chained packages and what they do are unknown. no file '0' in the cabinet",
       true},
      {"bad-xml.exe", "The Burn manifest is not well-formed XML",
       "XML error at byte 19: end tag does not match the open element", false},
      {"deep-xml.exe", "The Burn manifest is not well-formed XML",
       "XML document too large or too deeply nested", false},
      {"huge-xml.exe", "The Burn manifest is not well-formed XML", "XML document too large", false},
      {"root-wix.exe", "The UX container's file '0' is not a Burn manifest",
       "Its root element is <Wix>.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto a = analyse_bundle(c.file);
    ASSERT_TRUE(a.result);
    const Report& r = a.report;
    EXPECT_EQ(r.kind.id, "burn");
    // Stops here on a wrong count because the next checks index the first note.
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].level, NoteLevel::Limit);
    EXPECT_EQ(r.notes[0].title, c.title);
    EXPECT_EQ(r.notes[0].detail, c.detail);
    EXPECT_EQ(r.notes[0].evidence.size(), c.section_evidence ? 1u : 0u);
    // The container count becomes a fact of its own here; in the full report it appears only in
    // the bundle tab.
    EXPECT_EQ(labels(r.facts), (std::vector<std::string>{"Bundle code", "Containers"}));
    EXPECT_EQ(value(r, "Containers"), "2");
    EXPECT_EQ(tab_ids(r), std::vector<std::string>{"bundle"});
  }
}

TEST(BurnAnalysis, VariantsThatStillRead) {
  const auto v4 = analyse_bundle("v4-bundle.exe");
  EXPECT_EQ(value(v4.report, "Manifest schema"), "WiX v4 or later (wixtoolset.org/schemas/v4)");

  const auto x86 = analyse_bundle("x86-bundle.exe");
  EXPECT_EQ(value(x86.report, "Bundle name"), "Demo Bundle");

  // Container 1 cut off: its row says why, the manifest still reads.
  const auto cut = analyse_bundle("cut-bundle.exe");
  ASSERT_TRUE(cut.result);
  EXPECT_EQ(value(cut.report, "Bundle version"), "1.2.3.0");
  const Table* table = testing::find_table(cut.report, "burn-containers");
  ASSERT_NE(table, nullptr);
  // Only the start is compared, because the list of places that were tried follows it.
  EXPECT_TRUE(table->rows[1][6].starts_with("not found: (no matching cabinet header found; tried "))
      << table->rows[1][6];
  // A container that wasn't found has neither offset text nor a numeric offset, while its row
  // stays, so the row index still equals the container index.
  EXPECT_EQ(table->rows[1][2], "");
  EXPECT_EQ(table->row_offsets->at(1), std::nullopt);
}

TEST(BurnAnalysis, SectionErrorsGiveNoReport) {
  auto a = analyse_bundle("magic-bundle.exe");
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error(),
            "Burn section unreadable: .wixburn section magic is 0x00F14301, expected 0x00F14300");
  // On an error the report must be left as it was before the analysis, still of unknown kind and
  // without facts.
  EXPECT_EQ(a.report.kind.id, "unknown");
  EXPECT_TRUE(a.report.facts.empty());
  // A plain program without the Burn section gives a different error from one whose section is
  // damaged.
  testing::PeSpec plain = testing::basic_pe();
  testing::add_section(plain, ".text", 0x60000020, {0xC3});
  a = burn_test::analyse_bytes(burn_test::open_bytes(testing::build_pe(plain)));
  EXPECT_EQ(a.result.error(), "no .wixburn section");
}

// ---------------------------------------------------------------------------
// Identity from manifest texts

struct Identity {
  // The context built from these documents points into them, so they are kept here, where they
  // outlive it and tests can still look up manifest attributes.
  XmlDocument root;
  burn::BaData ba;
  Report report = unknown_report(FileFacts{});
};

// Builds the identity facts and size notes straight from XML text, with no bundle file. Both texts
// must be well formed, because the parse results are used without a check. The position in sizes
// is the container index, so by default container 0 has 100 bytes and container 1 has 120.
std::unique_ptr<Identity> identity(std::string_view manifest, std::string_view ba_data = "",
                                   std::vector<uint32_t> sizes = {100, 120}) {
  auto out = std::make_unique<Identity>();
  out->root = parse_xml_document(manifest).value();
  // Without application data the text and root stay unset, which stands for a bundle that carries
  // none.
  if (!ba_data.empty()) {
    out->ba.text = std::string(ba_data);
    out->ba.root = parse_xml_document(ba_data).value();
  }
  burn::BurnSection section;
  // The section's code is fixed, so a test causes a mismatch by changing the manifest.
  section.bundle_code = kCode;
  section.container_sizes = std::move(sizes);
  const burn::BundleContext c = burn::bundle_context(out->root, out->ba, {});
  burn::push_identity_facts(out->report, c, section, std::nullopt);
  burn::push_container_size_notes(out->report, c, section);
  return out;
}

TEST(BurnAnalysis, IdentityWithoutRegistration) {
  const auto i = identity(
      R"(<BurnManifest><Chain><MsiPackage PerMachine="yes"/><ExePackage/><MsuPackage PerMachine="1"/>)"
      R"(<RollbackBoundary PerMachine="yes"/><MspPackage PerMachine="no"/><Package/></Chain></BurnManifest>)");
  const Report& r = i->report;
  EXPECT_EQ(labels(r.facts),
            (std::vector<std::string>{"Bundle code", "Install scope", "Manifest schema"}));
  // Five chain elements are packages; the rollback boundary is left out although it says
  // PerMachine="yes". Of the five, the "yes" and the "1" count as per-machine, while "no" and a
  // missing attribute don't, which makes 2 of 5.
  EXPECT_EQ(value(r, "Install scope"),
            "Per-user bundle; 2 of 5 packages are per-machine (they ask for administrator rights "
            "if chosen)");
  // The root has no namespace, and that is reported as WiX v3.
  EXPECT_EQ(value(r, "Manifest schema"), "WiX v3 (schemas.microsoft.com/wix/2008/Burn)");
  EXPECT_TRUE(r.notes.empty());
  // With no packages at all the shorter wording is used, not "0 of 0".
  EXPECT_EQ(value(identity("<BurnManifest/>")->report, "Install scope"),
            "Per-user bundle (no administrator rights needed)");
}

// The name comes from the Arp element, then from the application data, then from the log prefix.
// An Arp name made of spaces counts as missing, so the application data wins here, ahead of the
// log prefix that is also present.
TEST(BurnAnalysis, BundleNameSources) {
  const char* ba = R"(<Data><WixBundleProperties DisplayName="From BA"/></Data>)";
  const auto from_ba = identity(
      R"(<BurnManifest><Log Prefix="From log"/><Registration><Arp DisplayName="  "/></Registration></BurnManifest>)",
      ba);
  EXPECT_EQ(value(from_ba->report, "Bundle name"), "From BA");
  EXPECT_EQ(from_ba->report.facts[0].evidence[0].source,
            std::string(kManifestSource) + "<Arp DisplayName>");
  // The log prefix is shown with its spaces, so trimming is used to decide whether a name is blank
  // and not to change it.
  EXPECT_EQ(value(identity(R"(<BurnManifest><Log Prefix=" Log "/></BurnManifest>)")->report,
                  "Bundle name"),
            " Log ");
}

TEST(BurnAnalysis, BundleCodeCrossCheck) {
  // Spaces, letter case and a doubled brace make no difference: this Id normalizes to the same
  // text as kCode.
  EXPECT_TRUE(
      identity(
          R"(<BurnManifest><Registration Id=" {8c3e5f21-7a4b-4d6e-9f10-2b3c4d5e6f70}}"/></BurnManifest>)")
          ->report.notes.empty());
  // With no Id attribute the code is read from Code, and missing braces don't matter.
  EXPECT_TRUE(
      identity(
          R"(<BurnManifest><Registration Code="8C3E5F21-7A4B-4D6E-9F10-2B3C4D5E6F70"/></BurnManifest>)")
          ->report.notes.empty());
  // The second manifest has an Id that is present but empty. It is not replaced by Code, so the
  // empty text is compared and differs, although Code would have matched.
  for (
      const char* m :
      {R"(<BurnManifest><Registration Id="{00000000-7A4B-4D6E-9F10-2B3C4D5E6F70}"/></BurnManifest>)",
       R"(<BurnManifest><Registration Id="" Code="{8C3E5F21-7A4B-4D6E-9F10-2B3C4D5E6F70}"/></BurnManifest>)"}) {
    const auto i = identity(m);
    ASSERT_EQ(i->report.notes.size(), 1u) << m;
    const Note& n = i->report.notes[0];
    EXPECT_EQ(n.level, NoteLevel::Warn);
    EXPECT_EQ(n.title, "The bundle code differs between the Burn section and the manifest");
    // The note quotes the Id as written, so the expected text is read from the parsed manifest and
    // is empty in the second case.
    const std::string manifest_code = attr(i->root.children[0].attributes, "Id").value();
    EXPECT_EQ(n.detail, fmt::format("Section: {}. Manifest: {}. Burn uses the section's value to "
                                    "find its own registration.",
                                    kCode, manifest_code));
    ASSERT_EQ(n.evidence.size(), 2u);
    EXPECT_EQ(n.evidence[0].source, ".wixburn section");
    EXPECT_EQ(n.evidence[1].source, std::string(kManifestSource) + "<Registration Id>");
  }
  // Outer spaces and braces go and the rest is put in upper case.
  EXPECT_EQ(burn::normalize_guid_text(" {{ab-cD}} "), "AB-CD");
  // Either kind of brace is stripped at either end, but one in the middle stays: "}x{y}{" loses
  // its outer braces to give "x{y", then "X{Y".
  EXPECT_EQ(burn::normalize_guid_text("}x{y}{"), "X{Y");
}

TEST(BurnAnalysis, UpgradeCodeAndApplication) {
  // Four related bundles are passed over or taken in turn: the first has no code, the second has a
  // trailing space in its action, the third only detects, and the fourth matches regardless of
  // case, so "{C}" is the result.
  const auto i = identity(
      R"(<BurnManifest><RelatedBundle Action="upgrade"/><RelatedBundle Action="Upgrade " Id="no"/>)"
      R"(<RelatedBundle Action="Detect" Id="no"/><RelatedBundle Action="UPGRADE" Code="{C}"/>)"
      R"(<UX PrimaryPayloadId="missing"><Payload Id="p" FilePath="sub\WixStdBA.DLL"/><Payload Id="q"/></UX>)"
      R"(</BurnManifest>)");
  EXPECT_EQ(value(i->report, "Upgrade code"), "{C}");
  // No payload has the primary id "missing", so the first payload is used instead.
  EXPECT_EQ(value(i->report, "Bootstrapper application"),
            "WiX standard bootstrapper application (sub\\WixStdBA.DLL)");
  // The primary payload does exist here but has no path. The result is then "?", without falling
  // back to the path of the other payload.
  const auto no_path = identity(
      R"(<BurnManifest><UX PrimaryPayloadId="q"><Payload Id="p" FilePath="x"/><Payload Id="q"/></UX></BurnManifest>)");
  EXPECT_EQ(value(no_path->report, "Bootstrapper application"),
            "custom bootstrapper application (?)");

  // Folders before either kind of slash are dropped and case is ignored, but the extension counts:
  // wixba.dll is a known application and wixba.exe is a custom one. An empty name is custom too.
  const std::pair<const char*, const char*> kinds[] = {
      {"wixstdba.exe", "WiX standard bootstrapper application"},
      {"a/b\\WIXIUIBA.dll", "WiX internal-UI bootstrapper application"},
      {"prereqba.dll", "WiX prerequisite bootstrapper application"},
      {"wixprereqba.exe", "WiX prerequisite bootstrapper application"},
      {"prereqba.exe", "custom bootstrapper application"},
      {"wixba.dll", "WiX toolset's own bootstrapper application"},
      {"wixba.exe", "custom bootstrapper application"},
      {"MbaHost.dll", "WiX managed (.NET) bootstrapper host"},
      {"mbahost.exe", "custom bootstrapper application"},
      {"", "custom bootstrapper application"},
  };
  for (const auto& [file, kind] : kinds) {
    EXPECT_EQ(burn::bootstrapper_application_kind(file), kind) << file;
  }
  // The namespace isn't compared as a whole: this one has another host prefix and year and is
  // still reported as v4.
  EXPECT_EQ(
      value(identity(R"(<BurnManifest xmlns="http://x.wixtoolset.org/schemas/v4/2024/Burn"/>)")
                ->report,
            "Manifest schema"),
      "WiX v4 or later (wixtoolset.org/schemas/v4)");
}

TEST(BurnAnalysis, ContainerSizeNotes) {
  // Containers are gathered by Id. The second "b" replaces the first, and its "+0" reads as index
  // 0, so 99 is compared with 100. "a" gives 100 against 120. Index -1, index 2 with only two
  // sizes, an empty size and a missing Id give no note.
  const auto i = identity(R"(<BurnManifest>)"
                          R"(<Container Id="b" AttachedIndex="0" FileSize="7"/>)"
                          R"(<Container Id="a" AttachedIndex="1" FileSize="100"/>)"
                          R"(<Container Id="c" AttachedIndex="-1" FileSize="5"/>)"
                          R"(<Container Id="d" AttachedIndex="1" FileSize=""/>)"
                          R"(<Container AttachedIndex="1" FileSize="1"/>)"
                          R"(<Container Id="e" AttachedIndex="2" FileSize="1"/>)"
                          R"(<Container Id="b" AttachedIndex="+0" FileSize="99"/>)"
                          R"(</BurnManifest>)");
  std::vector<std::string> seen;
  for (const Note& n : i->report.notes) seen.push_back(n.title + " | " + n.detail.value_or(""));
  // The notes come in order of Id, "a" before "b", so container 1 precedes container 0 although
  // "b" is written first in the manifest.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Container 1: the manifest and the Burn section disagree on its size | "
                      "Manifest 100 bytes, section 120 bytes.",
                      "Container 0: the manifest and the Burn section disagree on its size | "
                      "Manifest 99 bytes, section 100 bytes."}));
  // The note cites both sides of the disagreement; the manifest is the second entry.
  ASSERT_EQ(i->report.notes[0].evidence.size(), 2u);
  EXPECT_EQ(i->report.notes[0].evidence[1].source,
            std::string(kManifestSource) + "<Container FileSize>");
}

TEST(BurnAnalysis, ContextLookups) {
  const XmlDocument root =
      parse_xml_document(
          R"(<BurnManifest><UX><Payload Id="u" FilePath="bootstrapperapplicationdata.XML" SourcePath="u5"/></UX>)"
          R"(<Payload Id="p1"/><Payload Id="p1" X="later"/><Payload/>)"
          R"(<Chain><MsiPackage Id="m"/><RollbackBoundary/><Package/></Chain><Chain><ExePackage/></Chain>)"
          R"(<Variable Id="v"/><RegistrySearch/><FileSearch/><Search/><SearchRef/>)"
          R"(</BurnManifest>)")
          .value();
  burn::BaData data;
  data.text = "text";
  data.root =
      parse_xml_document(
          R"(<D><WixPackageProperties Package="m" DisplayName="One"/>)"
          R"(<WixPackageProperties Package="m" DisplayName="Two"/>)"
          R"(<WixPackageProperties Package="n" DisplayName=" "/><WixPackageProperties DisplayName="x"/></D>)")
          .value();
  // The context refers to elements of root and to data, so both must stay alive while it is used.
  const burn::BundleContext c = burn::bundle_context(root, data, {});
  ASSERT_EQ(c.ux_payloads.size(), 1u);
  // The payload is recognized by its file name whatever the letter case, and the result is the
  // very same element, not a copy.
  EXPECT_EQ(burn::find_ba_data_payload(c.ux_payloads), c.ux_payloads[0]);
  // Only payloads directly under the root are counted here; the one inside UX is held apart.
  EXPECT_EQ(c.manifest_payloads.size(), 3u);
  // Two payloads share the id "p1" and the third has none, so one entry remains, and the next
  // check shows that the later duplicate wins.
  ASSERT_EQ(c.payload_index.size(), 1u);
  EXPECT_EQ(attr(c.payload_index.at("p1")->attributes, "X"), "later");
  // Counts MsiPackage and Package. The rollback boundary isn't a package, and the second Chain is
  // ignored, as its ExePackage would make three.
  EXPECT_EQ(c.chain_packages.size(), 2u);
  EXPECT_EQ(c.variables.size(), 1u);
  // The three search elements count; SearchRef does not, although its name begins the same way.
  EXPECT_EQ(c.searches.size(), 3u);
  // The later name for "m" wins. The blank name for "n" and the entry with no package are left
  // out.
  EXPECT_EQ(c.package_names, (std::map<std::string, std::string>{{"m", "Two"}}));
  // Without a Registration element the scope stays unknown, which is kept apart from a clear "no".
  EXPECT_EQ(c.per_machine, std::nullopt);
  EXPECT_EQ(*c.ba_data_text, "text");
  // A manifest without a UX element is passed as null; both lookups must accept that and report
  // that they found nothing.
  EXPECT_EQ(burn::ux_payload_elements(nullptr), std::nullopt);
  EXPECT_EQ(burn::primary_ux_payload(nullptr, {}), nullptr);
}

}  // namespace
}  // namespace tarnsight
