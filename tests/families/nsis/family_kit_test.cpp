/*
 * Runs the NSIS probe, analysis and extraction over installers from the test kit, then over a
 * small archive put together in memory with bad offsets and a cut header. A kit test loads a file
 * into a byte source, parses its PE headers and hands both to the nsis_ calls. The number in a
 * payload id such as nsis:file:2 is the index of a script entry, so the expected ids depend on the
 * order of instructions in the kit's script. Error texts are compared word for word, so a reworded
 * message has to change here too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/nsis/archive.h"
#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "kit_fixtures.h"
#include "model/report.h"

namespace tarnsight {
namespace {

using nsis_test::kit_path;
using nsis_test::read_file;

// Keeps the source beside the headers parsed from it, because probe, analysis and extraction take
// both.
struct Kit {
  MemorySource source;
  PeImage pe;
};

// A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then goes on with a default PeImage, so its later failures may only follow
// from this one.
Kit load(const std::string& file) {
  Kit k{MemorySource(read_file(kit_path(file))), {}};
  auto pe = parse_pe_headers(k.source);
  EXPECT_TRUE(pe) << file;
  if (pe) k.pe = *pe;
  return k;
}

// The first fact with the label wins. A missing one gives "(none)", so the comparison in the test
// fails with a readable value.
std::string find_fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return f.value;
  }
  return "(none)";
}

TEST(NsisKitFamily, ProbeAndKindOfEveryVariant) {
  for (const auto& v : nsis_test::kit_variants()) {
    SCOPED_TRACE(v.name);
    Kit k = load(std::string(v.name) + ".exe");
    auto first = nsis::find_first_header(k.source, k.pe.overlay.start);
    // The outer check covers the search itself and the inner one whether it found a header; both
    // must hold before the offset is read.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(nsis_probe(k.source, k.pe),
              fmt::format("NSIS FirstHeader ('NullsoftInst') at 0x{:X}", (*first)->offset));

    Report r;
    // The result is not asserted yet, because the kind must be filled in even when the analysis
    // fails, as it does for bzip2.
    auto ok = nsis_analyze(k.source, k.pe, r);
    EXPECT_EQ(r.kind.id, "nsis");
    EXPECT_EQ(r.kind.certainty, Certainty::Certain);
    EXPECT_EQ(r.kind.label, "NSIS installer (Nullsoft Scriptable Install System)");
    if (v.bzip2) {
      ASSERT_FALSE(ok);
      const std::string detail =
          fmt::format("NSIS header ({}): NSIS bzip2 data is not decoded by Tarnsight yet",
                      v.solid ? "solid bzip2" : "non-solid bzip2");
      // The returned error and the detail of the single Limit note must be the same text, and
      // without a readable header built_with stays empty.
      EXPECT_EQ(ok.error(), detail);
      EXPECT_FALSE(r.kind.built_with);
      ASSERT_EQ(r.kind.evidence.size(), 1u);
      // Here the evidence quotes the whole probe text, offset included. A successful analysis
      // gives a shorter source and puts offset and length in their own fields.
      EXPECT_EQ(r.kind.evidence[0].source, *nsis_probe(k.source, k.pe));
      ASSERT_EQ(r.notes.size(), 1u);
      EXPECT_EQ(r.notes[0].level, NoteLevel::Limit);
      EXPECT_EQ(r.notes[0].title,
                "The NSIS script could not be read, so what this installer does can't be told");
      EXPECT_EQ(r.notes[0].detail, detail);
      continue;
    }
    ASSERT_TRUE(ok) << ok.error();
    const std::string version = "3.08-3+deb12u1";
    EXPECT_EQ(r.kind.built_with,
              fmt::format("NSIS {} ({})", version, v.unicode ? "Unicode" : "ANSI"));
    ASSERT_EQ(r.kind.evidence.size(), 1u);
    EXPECT_EQ(r.kind.evidence[0].source, "NSIS FirstHeader ('NullsoftInst')");
    EXPECT_EQ(r.kind.evidence[0].offset, (*first)->offset);
    // The first header is seven 32-bit fields, 7 * 4 = 28 bytes.
    EXPECT_EQ(r.kind.evidence[0].length, 28u);
    const std::string method = v.compression;
    // Only LZMA adds a dictionary size, as in "solid LZMA, 8.0 MB dictionary"; for other methods
    // the text ends after the name.
    const std::string want =
        method == "LZMA" ? fmt::format("{} LZMA, 8.0 MB dictionary", v.solid ? "solid" : "per-file")
                         : fmt::format("{} {}", v.solid ? "solid" : "per-file", method);
    EXPECT_EQ(find_fact(r, "NSIS compression"), want);
  }

  Kit u = load("kit-uninst.exe");
  Report r;
  ASSERT_TRUE(nsis_analyze(u.source, u.pe, r));
  EXPECT_EQ(r.kind.label, "NSIS uninstaller (Nullsoft Scriptable Install System)");
}

TEST(NsisKitFamily, ExtractsEveryFileTheHeaderAndTheUninstaller) {
  const Bytes big = read_file(kit_path("big.txt"));
  const Bytes setup = read_file(kit_path("Setup"));
  const Bytes data = read_file(kit_path("data.bin"));
  const Bytes uninst = read_file(kit_path("kit-uninst.exe"));
  for (const auto& v : nsis_test::kit_variants()) {
    if (v.bzip2) continue;
    SCOPED_TRACE(v.name);
    Kit k = load(std::string(v.name) + ".exe");
    // Entries 5 and 33 both yield data.bin. The plus sign in +33 is accepted as part of the
    // number, while a minus sign is refused in ExtractionErrors.
    const std::pair<const char*, const Bytes*> files[] = {{"nsis:file:2", &big},
                                                          {"nsis:file:3", &setup},
                                                          {"nsis:file:5", &data},
                                                          {"nsis:file:+33", &data}};
    for (auto [id, want] : files) {
      auto got = nsis_extract(k.source, k.pe, id, 1 << 30);
      ASSERT_TRUE(got) << id << ": " << got.error();
      EXPECT_TRUE(*got == *want) << id;
    }
    auto a = nsis::open_nsis_archive(k.source, k.pe);
    ASSERT_TRUE(a);
    auto header = nsis_extract(k.source, k.pe, "nsis:header", 1 << 30);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size(), a->first.header_length);
    // The message gives the full length declared in the first header, not just the first size over
    // the limit.
    auto small = nsis_extract(k.source, k.pe, "nsis:header", 100);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), fmt::format("header is {} bytes (limit 100)", a->first.header_length));

    auto un = nsis_extract(k.source, k.pe, "nsis:uninstaller:30", 1 << 30);
    ASSERT_TRUE(un) << un.error();
    // Only this variant is compared byte for byte with kit-uninst.exe. For the others the item
    // must begin directly with a first header, at offset 0 and with flags 1.
    if (std::string(v.name) == "kit-prebuilt") {
      EXPECT_TRUE(*un == uninst);
    } else {
      MemorySource item(*un);
      auto f = nsis::find_first_header(item, 0);
      ASSERT_TRUE(f && *f);
      EXPECT_EQ((*f)->offset, 0u);
      EXPECT_EQ((*f)->flags, 1u);
    }
  }
}

TEST(NsisKitFamily, ExtractionErrors) {
  Kit k = load("kit-lzma.exe");
  // The first four numbers do not parse: a sign, nothing, a trailing letter, and twenty digits
  // that overflow 64 bits. The next three fail on the shape of the id, which is case-sensitive.
  // The rest parse but name the wrong entry: 72 is past the script's end, 30 writes the
  // uninstaller, 2 is a plain file, and 0 is not a file instruction.
  const std::pair<const char*, const char*> cases[] = {
      {"nsis:file:-1", "bad payload id nsis:file:-1"},
      {"nsis:file:", "bad payload id nsis:file:"},
      {"nsis:file:1x", "bad payload id nsis:file:1x"},
      {"nsis:file:99999999999999999999", "bad payload id nsis:file:99999999999999999999"},
      {"nsis:file:1:2", "unknown NSIS payload id nsis:file:1:2"},
      {"NSIS:header", "unknown NSIS payload id NSIS:header"},
      {"nsis:icon:2", "unknown NSIS payload id nsis:icon:2"},
      {"nsis:file:72", "payload nsis:file:72: no such script entry"},
      {"nsis:file:30", "payload nsis:file:30 does not point at a file instruction"},
      {"nsis:uninstaller:2", "payload nsis:uninstaller:2 does not point at a file instruction"},
      {"nsis:file:0", "payload nsis:file:0 does not point at a file instruction"},
  };
  for (auto [id, text] : cases) {
    auto r = nsis_extract(k.source, k.pe, id, 1 << 30);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), text);
  }
  auto limited = nsis_extract(k.source, k.pe, "nsis:file:2", 1000);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "extracting nsis:file:2: item is 1001 bytes (limit 1000)");

  // Zero bytes hold no signature, so the probe returns nothing and extraction fails before the
  // limit matters.
  MemorySource plain(Bytes(4096, 0));
  PeImage none;
  EXPECT_FALSE(nsis_probe(plain, none));
  auto missing = nsis_extract(plain, none, "nsis:header", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no NSIS FirstHeader found");
}

}  // namespace
}  // namespace tarnsight

#include "nsis_writer.h"

namespace tarnsight {
namespace {

TEST(NsisFamily, ExtractionTextsOnASyntheticArchive) {
  using namespace nsis_test;
  HeaderSpec spec;
  // Opcode 20 extracts a file and takes its data offset from the third parameter; 62 writes the
  // uninstaller and takes one from the second. Entries 0 and 1 carry -1 there, and entry 2 points
  // at the first item.
  spec.blocks[nsis::kEntries] = entry_bytes({{20, {0, 1, -1}}, {62, {1, -1, 0}}, {20, {0, 1, 0}}});
  spec.counts[nsis::kEntries] = 3;
  // String offset 0 is the empty string and offset 1 is "a", the name the entries refer to.
  spec.blocks[nsis::kStrings] = Bytes{0, 'a', 0};
  Bytes file(512, 0);
  append(file, non_solid_archive(spec.build(), false, {{Bytes(101, 'z')}}));
  MemorySource src(file);
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = 512;
  pe.image_end = 512;
  const std::pair<const char*, const char*> cases[] = {
      {"nsis:file:0", "payload nsis:file:0: negative data offset"},
      {"nsis:uninstaller:1", "negative uninstaller data offset"},
      {"nsis:file:2", "extracting nsis:file:2: item is 101 bytes (limit 100)"},
  };
  for (auto [id, text] : cases) {
    auto r = nsis_extract(src, pe, id, 100);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), text);
  }
  // The limit is inclusive: 101 bytes pass with a limit of 101 and fail above with 100.
  auto whole = nsis_extract(src, pe, "nsis:file:2", 101);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, Bytes(101, 'z'));
  EXPECT_EQ(nsis_probe(src, pe), "NSIS FirstHeader ('NullsoftInst') at 0x200");

  // A truncated header block: the kind is still told, with the failure as a note.
  Bytes cut(file.begin(), file.begin() + 512 + 28 + 4 + 100);
  // The cut keeps 512 + 28 + 4 + 100 = 644 bytes: stub, first header, size word and the start of
  // the header block, so the size word promises more than is left.
  MemorySource cut_src(cut);
  Report r;
  auto ok = nsis_analyze(cut_src, pe, r);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "NSIS data block: NSIS header block runs past the archive");
  EXPECT_EQ(r.kind.id, "nsis");
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].detail, ok.error());
}

}  // namespace
}  // namespace tarnsight
