// Cabinets read in place: compression names, listings and single files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "families/burn/cab.h"
#include "families/burn/section.h"
#include "support/metered_source.h"
#include "support/temp_dir.h"
#include "synthetic.h"

namespace tarnsight {
namespace {

using testing::CabBuilder;
using testing::CabEntry;

// Takes the characters without a terminator, so "first" gives 5 bytes, the size a listing shows
// for it.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Neighbouring bytes differ by 7 and wrap at 256, so seed 1 starts 1, 8, 15. Output that is
// shifted or comes from a file with another seed then fails the comparison.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The cabinet placed 100 bytes into a source, behind junk.
MemorySource placed(const Bytes& cab) {
  // The 100 bytes of junk put the cabinet at offset 100, which the tests below pass as its
  // position. Code that read from the start of the source would meet the junk.
  Bytes all(100, 0x5A);
  all.insert(all.end(), cab.begin(), cab.end());
  return MemorySource(std::move(all));
}

// Success becomes the text "(extracted)", so a test can compare one string whether the call failed
// or not. The fixed offset means the source must come from placed().
std::string extract_error(const MemorySource& s, uint64_t size, std::string_view name,
                          uint64_t limit) {
  auto r = burn::extract_cab_file(s, 100, size, name, limit);
  return r ? std::string("(extracted)") : r.error();
}

TEST(BurnCabinet, CompressionNames) {
  // The low four bits choose the method and the higher byte carries the window exponent for LZX:
  // 0x0F is 15, or 32 KB, and 0x15 is 21, or 2 MB. Exponents 14 and 26 fall outside the named
  // sizes and are printed as powers. For Quantum, 0x1242 splits into method 2, level 4 and memory
  // 0x12, which is 18.
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0000, "none"},     {0x0001, "MSZIP"},           {0x1242, "Quantum 4/18"},
      {0x0F03, "LZX KB32"}, {0x1503, "LZX MB2"},         {0x1903, "LZX MB32"},
      {0x1003, "LZX KB64"}, {0x0E03, "LZX window 2^14"}, {0x1A03, "LZX window 2^26"},
      {0x0004, "method 4"}, {0x000F, "method 15"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(burn::cab_compression_name(type), name) << type;
}

TEST(BurnCabinet, ListingGoesFolderByFolder) {
  CabBuilder cab;
  const uint16_t f0 = cab.folder(testing::kMszip);
  const uint16_t f1 = cab.folder(testing::lzx_type(21));
  const uint16_t f2 = cab.folder(testing::kMszip);
  // The files are added out of folder order, so the sorted listing can't come from the order of
  // the records. Inside folder 1, "b" and "c" keep the order in which they were added.
  cab.file("late", f2, text_bytes("in folder two"));
  cab.file("b", f1, pattern(300, 1));
  cab.file("a", f0, text_bytes("first"));
  cab.file("c", f1, pattern(20, 2));
  // In the cabinet format, folder index 0xFFFD marks a file continued from the previous cabinet.
  // It belongs to no folder here, so the listing leaves it out and the table counts 4 files.
  cab.entry(CabEntry{"continued", 0xFFFD, 0, 0, 0});
  const MemorySource s = placed(cab.build());
  const burn::ContainerLocation location{1, 100, s.len() - 100, "found"};
  const burn::ContainerListing listing = burn::list_container_cabinet(s, location);
  const auto* listed = std::get_if<burn::ContainerListing::Listed>(&listing.state);
  ASSERT_NE(listed, nullptr);
  // Flattening an entry to name/compression/size/folder lets one comparison check both contents
  // and order.
  std::vector<std::string> seen;
  for (const auto& e : listed->entries) {
    seen.push_back(e.name + "/" + e.compression + "/" + std::to_string(e.size) + "/" +
                   std::to_string(e.folder));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a/MSZIP/5/0", "b/LZX MB2/300/1", "c/LZX MB2/20/1",
                                            "late/MSZIP/13/2"}));

  // The containers table names the distinct methods in byte order.
  burn::BurnSection section;
  section.container_sizes = {1, uint32_t(location.size)};
  // A container that was not found has no offset, which shows as an empty cell and an empty row
  // offset; its declared size of 1 is still printed.
  const burn::ContainerLocation missing{0, std::nullopt, 1,
                                        "no cabinet at 0x0: no 'MSCF' signature"};
  // Locations and listings are matched by position, so both lists must have the same order and
  // length.
  const Tab tab =
      burn::bundle_tab(section, {missing, location},
                       {burn::ContainerListing{burn::ContainerListing::NotFound{}}, listing});
  const auto& table = std::get<Table>(tab.blocks.at(1));
  // MSZIP serves folders 0 and 2 but appears once, and offset 100 is printed as 0x64.
  EXPECT_EQ(table.rows.at(1), (std::vector<std::string>{"1", "attached packages", "0x64",
                                                        std::to_string(location.size), "4",
                                                        "LZX MB2, MSZIP", "found: found"}));
  EXPECT_EQ(table.rows.at(0),
            (std::vector<std::string>{"0", "UX (bootstrapper application + manifest)", "", "1", "",
                                      "", "not found: no cabinet at 0x0: no 'MSCF' signature"}));
  EXPECT_EQ(table.row_offsets, (std::vector<std::optional<uint64_t>>{std::nullopt, 100}));
}

TEST(BurnCabinet, UnreadableCabinetKeepsItsRow) {
  // The text is 21 bytes long: the signature matches, but the fixed cabinet header takes 36 bytes,
  // so parsing has to fail after the signature.
  const MemorySource s = placed(text_bytes("MSCF but nothing else"));
  const burn::ContainerLocation location{1, 100, 21, "found"};
  const burn::ContainerListing listing = burn::list_container_cabinet(s, location);
  const auto* bad = std::get_if<burn::ContainerListing::Unreadable>(&listing.state);
  ASSERT_NE(bad, nullptr);
  burn::BurnSection section;
  section.container_sizes = {21, 21};
  const Tab tab = burn::bundle_tab(section, {location, location}, {listing, listing});
  // The parser's own error goes into the status cell, so the row survives with the reason in it.
  EXPECT_EQ(std::get<Table>(tab.blocks.at(1)).rows.at(0).at(6),
            "cabinet unreadable: " + bad->error);
}

TEST(BurnCabinet, ExtractsOneFileExactly) {
  CabBuilder cab;
  const uint16_t f0 = cab.folder(testing::kMszip);
  const uint16_t f1 = cab.folder(testing::lzx_type(21));
  // "0" and "next" share a folder, so "next" begins 100 bytes into the decoded stream. Its 70000
  // bytes are more than one 32 KiB cabinet block can hold, so its extraction crosses block
  // borders.
  const Bytes zero = pattern(100, 3), next = pattern(70000, 9), lzx = pattern(5000, 4);
  cab.file("0", f0, zero).file("next", f0, next).file("x", f1, lzx).file("empty", f0, {});
  const Bytes built = cab.build();
  const MemorySource s = placed(built);
  const uint64_t size = built.size();

  // The limit is inclusive: 100 bytes pass with a limit of 100 and are refused below with 99.
  EXPECT_EQ(burn::extract_cab_file(s, 100, size, "0", 100).value(), zero);
  EXPECT_EQ(burn::extract_cab_file(s, 100, size, "next", 70000).value(), next);
  EXPECT_EQ(burn::extract_cab_file(s, 100, size, "x", 1 << 20).value(), lzx);
  // An empty file is a success with no bytes, even when the limit is 0.
  EXPECT_EQ(burn::extract_cab_file(s, 100, size, "empty", 0).value(), Bytes{});
  EXPECT_EQ(extract_error(s, size, "0", 99), "'0' is 100 bytes, over the 99-byte extraction limit");
  // Names are matched by exact case, and a colon is an ordinary character in them.
  EXPECT_EQ(extract_error(s, size, "NEXT", 1 << 20), "no file 'NEXT' in the cabinet");
  EXPECT_EQ(extract_error(s, size, "a:b", 1 << 20), "no file 'a:b' in the cabinet");
  // The window is cut at the end of the source; the component says what is missing.
  const MemorySource cut = placed(Bytes(built.begin(), built.end() - 10));
  // The size passed is still that of the whole cabinet, while the source is 10 bytes shorter, so
  // the stated range runs past the end.
  EXPECT_EQ(extract_error(cut, size, "x", 1 << 20), "the cabinet's data ends early");
}

// A batch that takes the first file it is offered and passes by the rest,
// as a nested scan does once its time is up.
class FirstOnly final : public ByteSinkBatch {
 public:
  // Returning null declines the file. The counter rises on declined calls too, so a later offer
  // can't be taken.
  ByteSink* open(size_t) override { return opened_++ == 0 ? &kept : nullptr; }
  void close(size_t index, Expected<uint64_t, std::string> result) override {
    results.emplace_back(index, std::move(result));
  }
  BytesSink kept;
  // The index is the file's position in the list of requested names, not its place in the cabinet.
  std::vector<std::pair<size_t, Expected<uint64_t, std::string>>> results;

 private:
  size_t opened_ = 0;
};

// Files passed by are not decoded up to: the pass ends after the last file
// taken, whatever lies between it and the files after.
TEST(BurnCabinet, FilesPassedByCostNoDecoding) {
  CabBuilder cab;
  // A stored folder has no compression, so passing over the 4 MiB filler would show up as about 4
  // MiB of metered reads.
  const uint16_t folder = cab.folder(testing::kStored);
  const Bytes first = pattern(100, 1), filler = pattern(4 << 20, 2), last = pattern(100, 3);
  cab.file("first", folder, first).file("filler", folder, filler).file("last", folder, last);
  const Bytes built = cab.build();
  const MemorySource s = placed(built);
  const testing::MeteredSource metered(s);
  FirstOnly batch;
  // The request order is the reverse of the cabinet's. The file taken first is still "first",
  // reported with index 1, which shows that files are offered in cabinet order.
  const std::string names[] = {"last", "first"};
  burn::extract_cab_files(metered, 100, built.size(), names, 1 << 20, batch);
  // One result for two requested names: a declined file gets no close() call.
  ASSERT_EQ(batch.results.size(), 1u);
  EXPECT_EQ(batch.results[0].first, 1u);
  EXPECT_EQ(batch.kept.bytes(), first);
  // The bound of 1 MiB lies well above the 100 bytes taken and well below the 4 MiB filler.
  EXPECT_LT(metered.bytes(), 1u << 20);
}

TEST(BurnCabinet, FoldersTheComponentDoesNotDecode) {
  // The second round adds a folder that can be decoded; the message for the other files must be
  // the same with and without it.
  for (bool alone : {true, false}) {
    CabBuilder cab;
    // Level 4 and memory 18 are the pair shown as "Quantum 4/18" in the names test.
    const uint16_t q = cab.folder(testing::kQuantum | (4 << 4) | (18 << 8));
    cab.file("q", q, pattern(50, 1));
    // A window of 2^22 is one step above 2^21, the largest LZX window the cabinet format defines.
    const uint16_t big = cab.folder(testing::lzx_type(22));
    cab.file("w", big, pattern(50, 1));
    if (!alone) cab.file("m", cab.folder(testing::kMszip), pattern(50, 2));
    // Folder index 0xFFFE marks a file that continues in the next cabinet, so there is no folder
    // here to decode it from.
    cab.entry(CabEntry{"split", 0xFFFE, 0, 10, 0});
    const Bytes built = cab.build();
    const MemorySource s = placed(built);
    for (const char* name : {"q", "w", "split"}) {
      EXPECT_EQ(extract_error(s, built.size(), name, 1000),
                "this part of the cabinet can't be read")
          << name;
    }
  }
}

TEST(BurnCabinet, HugeDeclaredSizeReservesLittle) {
  // A file record claiming just under 2 GiB over ten real bytes, asked for
  // with the worker's extraction limit: it fails with the component's
  // sentence after decoding what is there, without reserving the claim.
  CabBuilder cab;
  const uint16_t f = cab.folder(testing::kStored);
  // Setting the folder's bytes and the file record separately lets the two disagree: 10 bytes of
  // data against a declared 0x7FFFFFFF.
  cab.data_of(f) = pattern(10, 1);
  cab.entry(CabEntry{"big", f, 0, 0x7FFFFFFF, 0});
  const Bytes built = cab.build();
  const MemorySource s = placed(built);
  // The limit equals the declared size, 2147483647, so the size check passes and the failure has
  // to come from reading the data.
  const std::string error = extract_error(s, built.size(), "big", 2147483647);
  EXPECT_NE(error, "(extracted)");
  EXPECT_EQ(error.find("extraction limit"), std::string::npos) << error;

#ifndef TARNSIGHT_SANITIZE_BUILD
  // The same through the worker, allowed 1 GiB of address space.
  const Bytes ux = burn_test::small_cabinet({{"0", "<BurnManifest/>"}});
  Bytes tail = ux;
  // The cabinets follow each other in the order of the sizes given to the section, UX first, which
  // makes this one container 1.
  tail.insert(tail.end(), built.begin(), built.end());
  const Bytes bundle = burn_test::synthetic_bundle(
      burn_test::SectionSpec{{uint32_t(ux.size()), uint32_t(built.size())}}, tail);
  testing::TempDir tmp;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // worker starts. The job file below relies on the same.
  std::ofstream(tmp / "big.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(bundle.data()), std::streamsize(bundle.size()));
  std::ofstream(tmp / "job.json") << R"({"op":"extract_to","path":")" << (tmp / "big.exe").string()
                                  << R"(","payload_id":"burn:c1:big","out":")"
                                  << (tmp / "out.bin").string() << R"("})";
  // ulimit -v counts in KiB, so 1048576 is 1 GiB, half of what the record claims; reserving the
  // claim would fail. AddressSanitizer maps far more address space than that, so such a build
  // could not start under this limit.
  const std::string cmd = "ulimit -v 1048576; '" + std::string(TARNSIGHT_EXE) +
                          "' --engine-worker < '" + (tmp / "job.json").string() + "' > '" +
                          (tmp / "reply.json").string() + "' 2>/dev/null";
  // The worker exits with 0 although the extraction fails, because the error travels in the JSON
  // reply.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream reply(tmp / "reply.json");
  const std::string text((std::istreambuf_iterator<char>(reply)), std::istreambuf_iterator<char>());
  // The payload's extraction names the file the manifest does not.
  EXPECT_EQ(text, R"({"err":"'big' is in a damaged part of its cabinet: )" + error + R"("})");
  // RUSAGE_CHILDREN gives the peak of the largest child waited for so far, so it covers the worker
  // started by the shell. The bound is 100 MiB.
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 100 * 1024);  // kilobytes
#endif
}

}  // namespace
}  // namespace tarnsight
