/*
 * Checks the NSIS archive reader on small files built in memory, where each size word and offset
 * can be set to a chosen value. The tests follow the reader's own path: finding the FirstHeader,
 * opening the header block, reading data items by offset, and locating the uninstaller behind its
 * icon. Sources that are sparse or count their reads show how much of a large file is touched. An
 * archive does not replace its source: item reads take both, so the source has to outlive them.
 */
#include "families/nsis/archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/nsis/family.h"
#include "nsis_writer.h"
#include "support/metered_source.h"

namespace tarnsight::nsis {
namespace {

using namespace nsis_test;

const Bytes kHeader = HeaderSpec{}.build();  // 300 bytes, no blocks

// The source of the latest call lives in a static until the next call deletes it. Use a result
// before opening another file this way.
Expected<NsisArchive, std::string> open_at_zero(const Bytes& file) {
  static MemorySource* keep = nullptr;
  delete keep;
  keep = new MemorySource(file);
  return open_nsis_archive_at(*keep, 0, false);
}

TEST(NsisFirstHeader, ScanPositionsAndWindow) {
  const Bytes fh = first_header(0, 300, 1000);
  struct Case {
    uint64_t start, at;
    bool found;
  };
  const uint64_t m64 = 67108864;
  // The start is rounded down to a multiple of 512 and the scan goes on in steps of 512: 0x1234
  // gives 0x1200, then 0x1400, and a header at 0x1300 is missed. The window is 64 MiB long, so its
  // last position is 512 bytes before its end and the end itself is outside.
  const Case cases[] = {
      {0x1234, 0x1200, true},          {0x1234, 0x1300, false},
      {0x1234, 0x1400, true},          {0x10000, 0x10000 + m64 - 512, true},
      {0x10000, 0x10000 + m64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.start << " " << c.at);
    SparseSource src(c.at + 4096);
    src.patch(c.at, fh);
    auto f = find_first_header(src, c.start);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->has_value(), c.found);
    if (c.found) {
      EXPECT_EQ((*f)->offset, c.at);
      EXPECT_EQ((*f)->header_length, 300u);
    }
  }
}

// The scan reads where makensis puts the FirstHeader first: one small read
// when it lies right behind the image; without one, the whole window once.
TEST(NsisFirstHeader, ReadsOnlyWhatTheScanNeeds) {
  const uint64_t start = 0x10000, m64 = 67108864, file = 100000000;
  SparseSource none(file);
  testing::MeteredSource scanned(none);
  auto nothing = find_first_header(scanned, start);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_GE(scanned.bytes(), m64 - 512);
  EXPECT_LE(scanned.bytes(), m64 + 28);
  // 67108864 / 65536 is 1024, so reading in blocks of 64 KiB stays within these 1026 reads, while
  // one read per 512-byte step would take 131072.
  EXPECT_LE(scanned.reads(), 1 + m64 / 65536 + 1);

  SparseSource installer(file);
  installer.patch(start, first_header(0, 300, 1000));
  testing::MeteredSource looked(installer);
  auto found = find_first_header(looked, start);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->offset, start);
  EXPECT_EQ(looked.reads(), 1u);
  EXPECT_LE(looked.bytes(), 4096u + 28);

  // The probe of a program looks from the end of its image: a 100 MB image
  // with a 1,000-byte overlay costs that overlay, and no overlay at most the
  // last 512-byte step.
  PeImage image;
  // The overlay starts at 99999000, 280 bytes past a multiple of 512. Rounding the start down
  // reads those bytes too, hence the 512 allowed on top of the overlay.
  image.image_end = file - 1000;
  image.overlay.present = true;
  image.overlay.start = file - 1000;
  testing::MeteredSource program(none);
  EXPECT_FALSE(nsis_probe(program, image));
  EXPECT_LE(program.bytes(), 1000u + 512);
  image.image_end = file;
  image.overlay.present = false;
  testing::MeteredSource plain(none);
  EXPECT_FALSE(nsis_probe(plain, image));
  EXPECT_LE(plain.bytes(), 512u);
}

TEST(NsisFirstHeader, InvalidCandidatesAreSkipped) {
  // Each candidate breaks one rule: flags of 16, a header length of 3, or an archive size of 27,
  // less than the 28 bytes of the FirstHeader itself. The good header behind it has flags 1, so
  // the result shows which of the two was taken.
  for (Bytes bad :
       {first_header(16, 300, 1000), first_header(0, 3, 1000), first_header(0, 300, 27)}) {
    SparseSource src(8192);
    src.patch(512, bad);
    src.patch(1024, first_header(1, 300, 1000));
    auto f = find_first_header(src, 0);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->offset, 1024u);
    EXPECT_EQ((*f)->flags, 1u);
  }
  SparseSource none(8192);
  auto f = find_first_header(none, 0);
  ASSERT_TRUE(f);
  EXPECT_FALSE(*f);
}

TEST(NsisArchiveOpen, DataBlockAndHeaderErrors) {
  struct Case {
    Bytes file;
    std::string error;
  };
  // Leaves 8 bytes behind the 28-byte FirstHeader, too few for a data block.
  Bytes truncated = first_header(0, 300, 1000);
  truncated.resize(28 + 8);
  Bytes past = non_solid_archive(kHeader, false, {});
  set_u32(past, 20, uint32_t(kHeader.size()));  // header length word of the FirstHeader
  // The header block's size word is at 28 and its data starts at 32. The word claims one byte more
  // than the file has left, with bit 31 set to mark the block as compressed.
  set_u32(past, 28, uint32_t(past.size() - 32 + 1) | 0x80000000u);
  set_u32(past, 24, uint32_t(past.size()));
  Bytes huge = solid_archive(kHeader, {});
  // One byte over the 64 MiB limit; the claim is refused before the header is decoded.
  set_u32(huge, 20, 67108865);
  // The header is 68 + 132 = 200 bytes, as the FirstHeader says, but the length inside the solid
  // stream is written as 100.
  Bytes disagree = solid_archive(header_with_fixed(Bytes(200 - 68, 0)), {}, 100);
  Bytes short_block = non_solid_archive(kHeader, true, {});
  // The block decodes to 300 bytes while the FirstHeader now promises 400.
  set_u32(short_block, 20, 400);
  Bytes short_solid = solid_archive(header_with_fixed(mixed_data(2000)), {});
  short_solid.resize(short_solid.size() - 60);
  // The archive size is lowered to match the shortened file, so the error comes from the stream
  // running dry and not from the file being too short.
  set_u32(short_solid, 24, uint32_t(short_solid.size()));
  const Case cases[] = {
      {truncated, "NSIS data block: NSIS data block is truncated"},
      {past, "NSIS data block: NSIS header block runs past the archive"},
      {huge, "NSIS header (solid LZMA): NSIS header claims 67108865 bytes (limit 67108864)"},
      {disagree,
       "NSIS header (solid LZMA): solid header length 100 disagrees with FirstHeader (200)"},
      {short_block, "NSIS header (non-solid LZMA): header block decompressed short"},
      {short_solid, "NSIS header (solid LZMA): solid stream ended inside the header"},
      {Bytes(100, 0), "no NSIS FirstHeader found"},
  };
  for (const Case& c : cases) {
    auto a = open_at_zero(c.file);
    ASSERT_FALSE(a) << c.error;
    EXPECT_EQ(a.error(), c.error);
  }
  // A size word equal to the header length means a stored header, whatever follows.
  auto stored = open_at_zero(non_solid_archive(kHeader, false, {}));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->compression.method, CompressionMethod::Stored);
  EXPECT_FALSE(stored->compression.solid);
  // The end is 28 bytes of FirstHeader, 4 of size word and 300 of header, or 332.
  EXPECT_EQ(stored->header_block_end, 32 + kHeader.size());
}

TEST(NsisArchiveItems, SizesLimitsAndErrors) {
  Bytes b101(101, 'x'), b150(150, 'y');
  // Non-solid LZMA archive: raw 101, compressed 150, raw with bit 31 in a
  // stored archive, and a size word promising one byte too many.
  const Bytes file = non_solid_archive(kHeader, true, {{b101}, {b150, true}});
  MemorySource src(file);
  auto a = open_nsis_archive_at(src, 0, false);
  ASSERT_TRUE(a) << a.error();
  // Item offsets count from the start of the data area and point at the size word, so the second
  // item follows 4 + 101 bytes and sits at 105.
  const uint64_t second = 4 + 101;
  auto raw = read_data_item(*a, src, 0, 100);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().text(), "item is 101 bytes (limit 100)");
  // A compressed item does not tell its decoded size. Decoding stops one byte past the limit, so
  // this item of 150 bytes is reported as 101.
  auto comp = read_data_item(*a, src, second, 100);
  ASSERT_FALSE(comp);
  EXPECT_EQ(comp.error().text(), "item is 101 bytes (limit 100)");
  auto whole = read_data_item(*a, src, second, 150);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, b150);
  auto beyond = read_data_item(*a, src, 100000, 100);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text(), "item header past the end of the file");

  // In a stored archive nothing is compressed, so bit 31 of the size word is masked off and the
  // 101 bytes are returned as they are.
  Bytes stored_file = non_solid_archive(kHeader, false, {{b101, false, 101u | 0x80000000u}});
  MemorySource ssrc(stored_file);
  auto s = open_nsis_archive_at(ssrc, 0, false);
  ASSERT_TRUE(s);
  auto flagged = read_data_item(*s, ssrc, 0, 1000);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(*flagged, b101);

  // The size word claims 101 - 4 + 8 = 105 bytes, more than the 101 the item holds.
  Bytes over = non_solid_archive(kHeader, false, {{b101, false, 101u - 4 + 8}});
  over.resize(over.size() - 4);  // drop the CRC so the item ends the file
  // The archive size has to match the shortened file, or opening would fail before the item is
  // reached.
  set_u32(over, 24, uint32_t(over.size()));
  MemorySource osrc(over);
  auto o = open_nsis_archive_at(osrc, 0, false);
  ASSERT_TRUE(o);
  EXPECT_EQ(read_data_item(*o, osrc, 0, 1000).error().text(), "item runs past the end of the file");

  // Solid: the size is checked before the data is read.
  const Bytes solid = solid_archive(kHeader, {b101, b150});
  MemorySource sol(solid);
  auto sa = open_nsis_archive_at(sol, 0, false);
  ASSERT_TRUE(sa) << sa.error();
  EXPECT_EQ(read_data_item(*sa, sol, 0, 100).error().text(), "item is 101 bytes (limit 100)");
  EXPECT_EQ(*read_data_item(*sa, sol, second, 1000), b150);
  // In a solid archive an offset is a position in the decoded stream, so going too far is noticed
  // when the stream ends, not by comparing with the file size.
  EXPECT_EQ(read_data_item(*sa, sol, 5000, 1000).error().text(),
            "solid stream ended before the item");

  // Streamed to a sink: nothing past the limit is handed on, and a sink that
  // refuses ends the reading.
  struct Counting : ByteSink {
    uint64_t got = 0;
    uint64_t refuse_after = UINT64_MAX;
    // Bytes are counted before the answer is given, so got includes a refused write and the limit
    // checks see everything handed over.
    bool write(std::span<const uint8_t> bytes) override {
      got += bytes.size();
      return got <= refuse_after || fail("full");
    }
  };
  // All four limits lie below the 150 bytes of the compressed item, and a limit of 0 must still
  // give an error rather than an empty result.
  for (uint64_t limit : {uint64_t(0), uint64_t(1), uint64_t(100), uint64_t(149)}) {
    Counting sink;
    auto cut = copy_data_item(*a, src, second, limit, sink);
    ASSERT_FALSE(cut) << limit;
    EXPECT_EQ(cut.error().text(), fmt::format("item is {} bytes (limit {})", limit + 1, limit));
    EXPECT_LE(sink.got, limit);
  }
  // Offset 105 holds the same item in both archives, so one loop covers the non-solid and the
  // solid way of reading.
  for (const auto* archive : {&*a, &*sa}) {
    Counting sink;
    sink.refuse_after = 10;
    MemorySource& from = archive == &*a ? src : sol;
    auto refused = copy_data_item(*archive, from, second, 1000, sink);
    ASSERT_FALSE(refused);
    // The caller gets a fixed text for a refusal; the sink's own reason stays with the sink.
    EXPECT_EQ(refused.error().text(), kSinkRefused);
    EXPECT_EQ(sink.failure(), "full");
  }
}

TEST(NsisArchiveItems, SkippingPastTheEnd) {
  MemorySource src(Bytes(10, 1));
  auto s = open_item_decoder(CompressionMethod::Stored, {}, src, 0, 10, {});
  ASSERT_TRUE(s);
  // Nine of ten bytes are passed over, so the next skip finds one of the two it wants. The error
  // counts within that skip, not from the start of the stream.
  ASSERT_TRUE(skip(*s, 9));
  auto r = skip(*s, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(r.error().text(), "stream ends after 1 of 2 bytes");
}

TEST(NsisUninstaller, FindsTheItemBehindTheIcon) {
  // The last argument is the FirstHeader's flags: 1 marks an uninstaller, 0 an ordinary installer.
  const Bytes inner = non_solid_archive(kHeader, false, {}, 1);
  const Bytes not_uninst = non_solid_archive(kHeader, false, {}, 0);
  const Bytes filler(996, 'f');  // item 0: data offset 0, so the icon sits at 1000
  const Bytes icon(766, 'i');

  struct Case {
    std::string name;
    Bytes file;
    int32_t p1, p2;
    std::string error;  // empty: found
    uint64_t item_offset = 0;
  };
  // With its size word the filler takes 4 + 996 = 1000 bytes, which puts the icon at 1000. The
  // stored icon takes 4 + 766 = 770, so the uninstaller follows at 1770. The solid archive gives
  // the same offsets, since they count decoded bytes there.
  const Case cases[] = {
      {"stored icon", non_solid_archive(kHeader, false, {{filler}, {icon}, {inner}}), 1000, 0, "",
       1770},
      // A compressed icon: the next item follows its stored bytes.
      {"compressed icon", non_solid_archive(kHeader, true, {{filler}, {icon, true}, {inner, true}}),
       1000, 0, "", 0},
      {"solid", solid_archive(kHeader, {filler, icon, inner}), 1000, 0, "", 1770},
      {"nothing behind", non_solid_archive(kHeader, false, {{filler}, {icon}}), 1000, 0,
       "no uninstaller FirstHeader in data item @1770"},
      {"negative p1", non_solid_archive(kHeader, false, {{filler}}), -1, 0,
       "negative uninstaller data offset"},
      {"negative p2", non_solid_archive(kHeader, false, {{filler}}), 0, -1,
       "negative uninstaller data offset"},
      {"not an uninstaller", non_solid_archive(kHeader, false, {{filler}, {icon}, {not_uninst}}),
       1000, 0, "the item after the icon data is not an uninstaller archive"},
      {"no first header", non_solid_archive(kHeader, false, {{filler}, {icon}, {Bytes(64, 0)}}),
       1000, 0, "no uninstaller FirstHeader in data item @1770"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource src(c.file);
    auto a = open_nsis_archive_at(src, 0, false);
    ASSERT_TRUE(a) << a.error();
    auto u = find_uninstaller_data(src, *a, c.p1, c.p2);
    if (!c.error.empty()) {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error(), c.error);
      continue;
    }
    ASSERT_TRUE(u) << u.error();
    auto* ua = std::get_if<UninstallerArchive>(&*u);
    ASSERT_TRUE(ua);
    EXPECT_EQ(ua->icon_offset, 1000u);
    // An item_offset of 0 in a case means it is not checked: behind a compressed icon it depends
    // on how small the icon became.
    if (c.item_offset) {
      EXPECT_EQ(ua->item_offset, c.item_offset);
    }
    // The item comes back decoded, so stored, compressed and solid archives all give the same
    // bytes.
    EXPECT_EQ(ua->item, inner);
  }

  // An icon item that is "MZ" and nothing more is taken for an EXE.
  MemorySource mz(non_solid_archive(kHeader, false, {{Bytes{'M', 'Z'}}}));
  auto a = open_nsis_archive_at(mz, 0, false);
  ASSERT_TRUE(a);
  auto u = find_uninstaller_data(mz, *a, 0, 0);
  ASSERT_FALSE(u);
  // Only the start is compared, because the rest is the EXE parser's own message about the two
  // bytes it was given.
  EXPECT_TRUE(u.error().starts_with("pre-built uninstaller EXE: ")) << u.error();
}

TEST(NsisHeaderAccess, FixedFieldsAndBlockStarts) {
  HeaderSpec spec;
  // Eight bytes of strings make the header 308 bytes long, with the first block at 300.
  spec.blocks[kStrings] = Bytes(8, 0);
  auto h = read_header_blocks(spec.build(), false);
  ASSERT_TRUE(h) << h.error();
  const uint64_t first = h->first_block_offset;
  EXPECT_EQ(first, 300u);
  EXPECT_TRUE(header_u32_at(*h, first - 4));
  // Field access ends at the first block, not at the end of the header: four bytes at 296 fit,
  // while four at 297 would reach into the strings although the bytes exist.
  EXPECT_FALSE(header_u32_at(*h, first - 3));

  std::array<BlockDescriptor, 8> blocks{};
  // The offsets are out of order on purpose. The result is the smallest one strictly above the
  // position: 150 gives 200 although 300 comes first in the array, and 300 itself gives nothing.
  const uint32_t offsets[8] = {0, 100, 300, 200, 0, 0, 0, 0};
  for (int i = 0; i < 8; i++) blocks[i].offset = offsets[i];
  EXPECT_EQ(next_block_start(blocks, 150), 200u);
  EXPECT_EQ(next_block_start(blocks, 0), 100u);
  EXPECT_EQ(next_block_start(blocks, 300), std::nullopt);
}

}  // namespace
}  // namespace tarnsight::nsis

namespace tarnsight::nsis {
namespace {

TEST(NsisArchiveOpen, LayoutFollowsThePeMachine) {
  HeaderSpec wide;
  // The 64-bit layout has wider block descriptors, so the tables are found only when the reader
  // picks the matching layout.
  wide.is_64bit = true;
  wide.blocks[kEntries] = entry_bytes({{1, {}}});
  wide.counts[kEntries] = 1;
  Bytes file(1024, 0);  // the PE image in front of the overlay
  append(file, non_solid_archive(wide.build(), true, {}));
  MemorySource src(file);
  // These are the PE machine numbers for x86, x64 and ARM64; the last two must both select the
  // 64-bit layout.
  for (uint16_t machine : {uint16_t(0x14C), uint16_t(0x8664), uint16_t(0xAA64)}) {
    SCOPED_TRACE(machine);
    PeImage pe;
    pe.machine = machine;
    pe.overlay.present = true;
    pe.overlay.start = 1000;  // rounded down to 512: the scan still reaches 1024
    pe.image_end = 1000;
    auto a = open_nsis_archive(src, pe);
    if (machine == 0x14C) {
      // Read with the 32-bit layout, the wide descriptors give other tables.
      if (a) {
        EXPECT_FALSE(a->is_64bit);
        EXPECT_NE(a->header.entries.size(), 1u);
      }
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->is_64bit);
    EXPECT_EQ(a->first.offset, 1024u);
    ASSERT_EQ(a->header.entries.size(), 1u);
    EXPECT_EQ(a->header.entries[0].opcode, 1u);
  }
}

}  // namespace
}  // namespace tarnsight::nsis
