// The installer's own CRC check, and the work a report and an extraction do
// for it: the solid stream decoded once, the check folded into that read.
#include "families/nsis/integrity.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "model/report.h"
#include "script_builder.h"

namespace tarnsight {
namespace {

using namespace nsis_test;
using nsis::kIntegrityFailedText;

constexpr size_t kStub = 512;

PeImage stub_image() {
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = kStub;
  pe.image_end = kStub;
  pe.machine = 0x14C;
  return pe;
}

Bytes installer(const Bytes& archive) {
  Bytes file(kStub, 0);
  append(file, archive);
  return file;
}

std::optional<std::string> fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

Report analysed(const ByteSource& source) {
  Report r;
  auto ok = nsis_analyze(source, stub_image(), r);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return r;
}

// A script that installs "Setup" (no extension, so its first bytes are
// looked at) from data offset `at`, and writes an uninstaller from `icon`
// when that is given.
Bytes script(int32_t at, std::optional<int32_t> icon = std::nullopt) {
  ScriptBuilder b;
  b.add(ops::File, {0, b.str("Setup"), at});
  if (icon) b.add(ops::WriteUninstaller, {b.str(kInstDir + "\\uninst.exe"), *icon, 0});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  return b.bytes();
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = uint8_t(gen());
  return out;
}

TEST(NsisIntegrity, RangeFollowsTheFirstHeader) {
  struct Case {
    uint64_t offset;
    uint32_t flags;
    std::optional<std::pair<uint64_t, uint64_t>> range;
  };
  const Case cases[] = {
      {0x200, 0, std::pair{512, 0x200 + 996}},
      {0x1000, 2, std::pair{512, 0x1000 + 996}},  // the stub's blocks past the first count
      {0, 1, std::pair{0, 996}},                  // a first header at 0 counts itself
      {0x200, 4, std::nullopt},                   // built without the check
      {0x200, 12, std::pair{512, 0x200 + 996}},   // forced: checked whatever
      {0x200, 8, std::pair{512, 0x200 + 996}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " " << c.flags);
    const auto r = nsis::integrity_range({c.offset, c.flags, 300, 1000});
    ASSERT_EQ(r.has_value(), c.range.has_value());
    if (r) {
      EXPECT_EQ(std::pair(r->begin, r->end), *c.range);
    }
  }
}

// Extraction answers only once the check passed, the report tells the
// outcome, and bytes outside the range never count.
TEST(NsisIntegrity, ExtractionAndReportFollowTheCheck) {
  const Bytes data = Bytes{'M', 'Z', 'h', 'e', 'l', 'l', 'o'};
  const Bytes solid = installer(solid_archive(script(0), {data}));
  const Bytes stored = installer(non_solid_archive(script(0), false, {{data}}));
  auto flip = [](size_t at) { return [at](Bytes& f) { f[at] ^= 0x10; }; };
  // Where the item's bytes lie in the stored archive: stub, first header,
  // header size word and header, item size word.
  const size_t item_at = kStub + 28 + 4 + script(0).size() + 4;
  struct Case {
    std::string name;
    Bytes file;
    std::function<void(Bytes&)> change;
    bool passes;
    std::string value;
  };
  const std::string passes = "passes: the CRC-32 stored after the installer's data matches it";
  const std::string fails = "fails: the CRC-32 stored after the installer's data does not match it";
  const Case cases[] = {
      {"intact, solid", solid, {}, true, passes},
      {"intact, stored", stored, {}, true, passes},
      {"a byte of a stored item", stored, flip(item_at + 3), false, fails},
      {"a byte of the solid stream", solid, flip(solid.size() - 10), false, fails},
      {"the stored CRC", stored, flip(stored.size() - 1), false, fails},
      {"the stub's first block", stored, flip(100), true, passes},
      {"data appended", stored, [](Bytes& f) { f.resize(f.size() + 1000, 0xAB); }, true, passes},
      {"cut one byte short", stored, [](Bytes& f) { f.pop_back(); }, false, fails},
      {"built without the check", installer(non_solid_archive(script(0), false, {{data}}, 4)),
       flip(item_at + 3), true,
       "none: the installer was built without its CRC check (CRCCheck off), so damaged data "
       "would not be noticed"},
      {"forced despite the no-check flag",
       installer(non_solid_archive(script(0), false, {{data}}, 12)), flip(item_at + 3), false,
       fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    if (c.change) c.change(file);
    MemorySource src(file);
    const Report r = analysed(src);
    EXPECT_EQ(fact(r, "NSIS integrity check"), c.value);
    const bool noted = std::any_of(r.notes.begin(), r.notes.end(),
                                   [](const Note& n) { return n.title == kIntegrityFailedText; });
    EXPECT_EQ(noted, !c.passes);
    for (const char* id : {"nsis:file:0", "nsis:header"}) {
      BytesSink sink;
      auto got = nsis_extract_to(src, stub_image(), id, 1 << 20, sink);
      if (c.passes) {
        EXPECT_TRUE(got) << id << ": " << (got ? "" : got.error());
      } else {
        ASSERT_FALSE(got) << id;
        EXPECT_EQ(got.error(), kIntegrityFailedText) << id;
      }
    }
  }
}

// A large archive that is not solid is checked when a file is extracted, not
// by its report, and the extraction's check still reads all of it.
TEST(NsisIntegrity, LargeArchivesAreCheckedWhenAFileIsExtracted) {
  const Bytes big(17u << 20, 'b');
  Bytes file = installer(non_solid_archive(script(0), false, {{Bytes{'M', 'Z'}}, {big}}));
  MemorySource src(file);
  EXPECT_EQ(fact(analysed(src), "NSIS integrity check"),
            "not checked here (the installer's data is large): it runs when a file is extracted");
  EXPECT_TRUE(nsis_extract(src, stub_image(), "nsis:file:0", 100));
  file[file.size() - 100] ^= 1;  // inside the last item, far from the one extracted
  MemorySource damaged(file);
  auto refused = nsis_extract(damaged, stub_image(), "nsis:file:0", 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kIntegrityFailedText);
}

// A source that counts the bytes asked for inside one range of the file.
class RangeMeter final : public ByteSource {
 public:
  RangeMeter(const ByteSource& inner, uint64_t begin, uint64_t end)
      : inner_(inner), begin_(begin), end_(end) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    all_ += buffer.size();
    const uint64_t from = std::max(offset, begin_);
    const uint64_t to = std::min(offset + buffer.size(), end_);
    if (to > from) inside_ += to - from;
    return inner_.read_at(offset, buffer);
  }
  uint64_t inside() const { return inside_; }
  uint64_t all() const { return all_; }

 private:
  const ByteSource& inner_;
  uint64_t begin_, end_;
  mutable uint64_t inside_ = 0;
  mutable uint64_t all_ = 0;
};

// What the first-header search and the block reads may ask for beyond the
// bytes they use: a few KiB, well below any second pass over a stream.
constexpr uint64_t kScanRead = 1 << 16;

// A solid installer whose report looks at the first bytes of a file near the
// end of its stream and reads the uninstaller behind it: the stream is read,
// and so decoded, once, with the integrity check folded into that read.
TEST(NsisSolidPass, TheReportDecodesTheStreamOnce) {
  const Bytes uninstaller = non_solid_archive(HeaderSpec{}.build(), false, {}, 1);
  const Bytes filler = random_bytes(3u << 20, 5);
  const int32_t setup_at = int32_t(4 + filler.size());
  const int32_t icon_at = setup_at + 4 + 3;
  const Bytes file =
      installer(solid_archive(script(setup_at, icon_at),
                              {filler, Bytes{'M', 'Z', 0x90}, Bytes{'I', 'C', 'O'}, uninstaller}));
  MemorySource plain(file);
  const uint64_t stream_begin = kStub + 28, stream_end = file.size();
  RangeMeter meter(plain, stream_begin, stream_end);
  const Report r = analysed(meter);
  EXPECT_EQ(r.payloads[0].kind, "exe");
  EXPECT_EQ(r.payloads.back().id, "nsis:uninstaller:1");
  EXPECT_EQ(fact(r, "NSIS integrity check"),
            "passes: the CRC-32 stored after the installer's data matches it");
  EXPECT_LE(meter.inside(), stream_end - stream_begin + kScanRead);
}

// The same order read the other way: files behind the uninstaller are still
// looked at from the one pass.
TEST(NsisSolidPass, FilesBehindTheUninstallerAreLookedAt) {
  const Bytes uninstaller = non_solid_archive(HeaderSpec{}.build(), false, {}, 1);
  const int32_t setup_at = int32_t(4 + 3 + 4 + uninstaller.size());
  const Bytes file = installer(solid_archive(
      script(setup_at, 0), {Bytes{'I', 'C', 'O'}, uninstaller, Bytes{'M', 'Z', 0x90}}));
  MemorySource src(file);
  const Report r = analysed(src);
  EXPECT_EQ(r.payloads[0].kind, "exe");
  EXPECT_EQ(r.payloads.back().id, "nsis:uninstaller:1");
}

// An extraction's check reads the rest of the installer once: the file's
// bytes are asked for about once in all, however early the item lies.
TEST(NsisIntegrity, AnExtractionsCheckIsOnePass) {
  const Bytes tail = random_bytes(2u << 20, 9);
  const Bytes item = {'M', 'Z', 1, 2, 3};
  const std::pair<const char*, Bytes> files[] = {
      {"solid", installer(solid_archive(script(0), {item, tail}))},
      {"stored", installer(non_solid_archive(script(0), false, {{item}, {tail}}))},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    MemorySource plain(file);
    RangeMeter meter(plain, 0, file.size());
    auto got = nsis_extract(meter, stub_image(), "nsis:file:0", 100);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, item);
    EXPECT_LE(meter.all(), file.size() + kScanRead);
  }
}

}  // namespace
}  // namespace tarnsight
