// Real NSIS installers made elsewhere, when the shared corpus is present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "families/nsis/archive.h"
#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "kit_fixtures.h"
#include "model/report.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

// With an error code passed in, a missing corpus directory yields no entries instead of throwing,
// so callers get an empty list and skip. Directory order is unspecified, hence the sort.
std::vector<std::string> corpus_installers() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(TARNSIGHT_CORPUS, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("nsis-") && name.ends_with(".exe")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The contents of every file 7-Zip extracts from the installer, by hash.
std::set<size_t> oracle_contents(const std::string& path) {
  // Contents are kept without names, so a match does not depend on what 7-Zip calls the files it
  // unpacks.
  std::set<size_t> out;
  testing::TempDir dir;
  const std::string cmd = "7zz x -y -o" + dir.path().string() + " '" + path + "' >/dev/null 2>&1";
  // A failed or absent 7zz leaves the set empty, and then each file item the caller decodes counts
  // as a mismatch, not as a pass.
  if (std::system(cmd.c_str()) != 0) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.insert(std::hash<std::string>{}(bytes));
  }
  return out;
}

// Every installed file decodes, and to bytes that 7-Zip also extracts.
TEST(NsisCorpus, EveryItemOfEveryInstallerDecodes) {
  const auto files = corpus_installers();
  if (files.empty()) GTEST_SKIP() << "no NSIS installers in the corpus";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::set<size_t> oracle = oracle_contents(path);
    auto src = open_file_source(path);
    // A failed ASSERT leaves the whole test, so an installer that cannot be opened also ends the
    // run for those after it.
    ASSERT_TRUE(src);
    auto pe = parse_pe_headers(*src);
    ASSERT_TRUE(pe);
    ASSERT_TRUE(nsis_probe(*src, *pe));
    auto a = nsis::open_nsis_archive(*src, *pe);
    ASSERT_TRUE(a) << a.error();
    for (size_t i = 0; i < a->header.entries.size(); i++) {
      const nsis::ScriptEntry& e = a->header.entries[i];
      // The offset is cast to uint32_t below, where a negative one would become a huge position,
      // so such entries are passed over.
      if (e.opcode == nsis::op::File && e.params[2] >= 0) {
        auto item = nsis::read_data_item(*a, *src, uint32_t(e.params[2]), 1u << 31);
        ASSERT_TRUE(item) << "entry " << i << ": " << item.error().text();
        const std::string bytes(item->begin(), item->end());
        EXPECT_TRUE(oracle.count(std::hash<std::string>{}(bytes)))
            << "entry " << i << ": " << bytes.size() << " bytes that 7-Zip does not extract";
      }
      // For an uninstaller it is enough that its data is found; its bytes are not compared with
      // those from 7-Zip.
      if (e.opcode == nsis::op::WriteUninstaller) {
        auto u = nsis::find_uninstaller_data(*src, *a, e.params[1], e.params[2]);
        EXPECT_TRUE(u) << "entry " << i << ": " << u.error();
      }
    }
    // The script header can be extracted by payload id too, and must have the length that the
    // installer's first header declares.
    auto header = nsis_extract(*src, *pe, "nsis:header", 1u << 30);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->size(), a->first.header_length);
  }
}

// Every real installer carries a CRC that matches, and its report says so.
TEST(NsisCorpus, EveryInstallerPassesItsIntegrityCheck) {
  const auto files = corpus_installers();
  if (files.empty()) GTEST_SKIP() << "no NSIS installers in the corpus";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto src = open_file_source(path);
    ASSERT_TRUE(src);
    auto pe = parse_pe_headers(*src);
    ASSERT_TRUE(pe);
    Report r;
    ASSERT_TRUE(nsis_analyze(*src, *pe, r));
    const auto f = std::find_if(r.facts.begin(), r.facts.end(),
                                [](const Fact& f) { return f.label == "NSIS integrity check"; });
    // Without the fact, f is the end iterator and must not be dereferenced.
    ASSERT_NE(f, r.facts.end());
    EXPECT_EQ(f->value, "passes: the CRC-32 stored after the installer's data matches it");
  }
}

// One bit changed inside the deflate data of a file: the bytes would still
// decode, differently, so only the installer's own check tells. Extracting any
// of its files is refused and leaves nothing; the report says why.
TEST(NsisCorpus, AFlippedBitInsideAFilesDataIsRefused) {
  const std::string path =
      std::string(TARNSIGHT_CORPUS) + "/nsis-SteamCustomizer-Manager-nsis-setup.exe";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file absent";
  auto src = open_file_source(path);
  ASSERT_TRUE(src);
  auto pe = parse_pe_headers(*src);
  ASSERT_TRUE(pe);
  auto a = nsis::open_nsis_archive(*src, *pe);
  ASSERT_TRUE(a) << a.error();
  // In a non-solid installer each item is stored separately after the header block, so its offset
  // leads straight to its bytes in the file. In a solid one offsets count within the unpacked
  // stream, and the sum below would land elsewhere.
  ASSERT_FALSE(a->compression.solid);
  // The largest compressed item: flip a bit half-way through its data.
  uint64_t at = 0, largest = 0;
  for (const nsis::ScriptEntry& e : a->header.entries) {
    if (e.opcode != nsis::op::File || e.params[2] < 0) continue;
    const uint64_t word_at = a->header_block_end + uint64_t(e.params[2]);
    // An item starts with a four-byte little-endian word: the top bit says that it is compressed,
    // the low 31 bits give its stored length.
    auto word = src->read_vec_upto(word_at, 4);
    ASSERT_TRUE(word && word->size() == 4);
    const uint32_t w = uint32_t((*word)[0]) | uint32_t((*word)[1]) << 8 |
                       uint32_t((*word)[2]) << 16 | uint32_t((*word)[3]) << 24;
    // Uncompressed items are passed over. For a word of 0x80001000 the length is 4096 and the byte
    // to change is word_at + 4 + 2048, the 4 stepping over the word itself.
    if ((w & 0x80000000u) && (w & 0x7FFFFFFF) > largest) {
      largest = w & 0x7FFFFFFF;
      at = word_at + 4 + largest / 2;
    }
  }
  // Had no compressed item been found, at would still be 0 and the flip would hit the first byte
  // of the executable.
  ASSERT_GT(largest, 0u);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // XOR with a single set bit changes that bit alone and keeps the file's length, so the offsets
  // and stored lengths still hold.
  bytes[at] = char(bytes[at] ^ 0x08);
  testing::TempDir dir;
  const std::filesystem::path flipped = dir / "flipped.exe";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // worker opens it.
  std::ofstream(flipped, std::ios::binary) << bytes;

  const std::string refusal = "The installer's integrity check fails: its data is damaged";
  // Inspecting still works on the damaged file: it supplies the payload ids for the loop and the
  // notes checked at the end.
  const nlohmann::json report = testing::run_worker_job(
      dir / "j0", dir / "r0",
      {{"op", "inspect"}, {"path", flipped.string()}, {"transforms", nlohmann::json::array()}});
  size_t checked = 0;
  for (const auto& p : report["ok"]["payloads"]) {
    const std::string id = p["id"];
    const std::filesystem::path out = dir / ("out" + std::to_string(checked));
    // The whole reply is compared, so it may hold nothing besides the error.
    EXPECT_EQ(testing::run_worker_job(dir / "j1", dir / "r1",
                                      {{"op", "extract_to"},
                                       {"path", flipped.string()},
                                       {"payload_id", id},
                                       {"out", out.string()}}),
              nlohmann::json({{"err", refusal}}))
        << id;
    EXPECT_FALSE(std::filesystem::exists(out)) << id;
    ++checked;
  }
  // Keeps the loop above from passing on an empty or short list of payloads.
  EXPECT_GE(checked, 9u);
  // Stepping into a payload is a different operation from extracting it, and has to refuse in the
  // same words.
  EXPECT_EQ(testing::run_worker_job(dir / "j2", dir / "r2",
                                    {{"op", "payload"},
                                     {"path", flipped.string()},
                                     {"payload_id", "nsis:file:259"},
                                     {"payload_name", "SkinInstaller.exe"},
                                     {"work_dir", (dir / "work").string()}}),
            nlohmann::json({{"err", refusal}}));
  // is_empty throws for a path that does not exist, so the work directory must be there and hold
  // nothing.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
  bool noted = false;
  for (const auto& n : report["ok"]["notes"]) noted = noted || n["title"] == refusal;
  EXPECT_TRUE(noted);
}

TEST(NsisCorpus, ReportsOfTheRealInstallers) {
  struct Want {
    const char* file;
    const char* built_with;
    // Without a value the report must not carry the fact at all; it does not mean that the value
    // is ignored.
    std::optional<std::string> opcode_set;
    bool uninstaller_tab;
  };
  // The two portable launchers share one built_with text and differ in their opcode set, so it
  // takes both columns to tell them apart.
  const Want wants[] = {
      {"nsis-Hypermc-hypermc-setup-1.0.0.exe", "NSIS 3.07 (Unicode)", std::nullopt, false},
      {"nsis-SpaceSnifferPortable-SpaceSnifferPortable.exe", "NSIS 2.46 (Unicode, Quorlin build)",
       "Quorlin Unicode (2 font opcodes, log)", false},
      {"nsis-SpaceSnifferPortable-SpaceSnifferPortable-old.exe",
       "NSIS 2.46 (Unicode, Quorlin build)", "Quorlin Unicode (0 font opcodes)", false},
      {"nsis-SteamCustomizer-Manager-nsis-setup.exe", "NSIS 2.x (ANSI)", std::nullopt, true},
  };
  for (const Want& w : wants) {
    const std::string path = std::string(TARNSIGHT_CORPUS) + "/" + w.file;
    // The skip leaves the test, so the rows after an absent file are not checked.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file " << w.file << " absent";
    SCOPED_TRACE(w.file);
    auto src = open_file_source(path);
    ASSERT_TRUE(src);
    auto pe = parse_pe_headers(*src);
    ASSERT_TRUE(pe);
    Report r;
    ASSERT_TRUE(nsis_analyze(*src, *pe, r));
    EXPECT_EQ(r.kind.built_with, w.built_with);
    std::optional<std::string> opcode_set;
    for (const Fact& f : r.facts) {
      if (f.label == "NSIS opcode set") opcode_set = f.value;
    }
    EXPECT_EQ(opcode_set, w.opcode_set);
    bool tab = false;
    for (const Tab& t : r.tabs) tab = tab || t.id == "nsis-uninstaller";
    EXPECT_EQ(tab, w.uninstaller_tab);
    // Calling back() on an empty vector is undefined, hence the ASSERT. The check after it works
    // both ways: the uninstaller payload comes last where there is a tab, and the last payload is
    // something else where there is none.
    ASSERT_FALSE(r.payloads.empty());
    EXPECT_EQ(r.payloads.back().id.starts_with("nsis:uninstaller:"), w.uninstaller_tab);
  }
}

// Two builds of one launcher, the older without log instructions: their
// scripts have the same find loops, so both list them alike.
TEST(NsisCorpus, OldAndNewBuildOfOneLauncherListTheSameInstructions) {
  // A lambda that returns a value can use EXPECT but not ASSERT, which returns void on failure.
  // nullopt stands for an absent file alone; a failed analysis marks the test as failed and still
  // returns the report.
  auto listing = [](const std::string& file) -> std::optional<Report> {
    const std::string path = std::string(TARNSIGHT_CORPUS) + "/" + file;
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto src = open_file_source(path);
    EXPECT_TRUE(src);
    auto pe = parse_pe_headers(*src);
    EXPECT_TRUE(pe);
    Report r;
    EXPECT_TRUE(src && pe && nsis_analyze(*src, *pe, r));
    return r;
  };
  const auto old_build = listing("nsis-SpaceSnifferPortable-SpaceSnifferPortable-old.exe");
  const auto new_build = listing("nsis-SpaceSnifferPortable-SpaceSnifferPortable.exe");
  if (!old_build || !new_build) GTEST_SKIP() << "corpus files absent";
  // Instruction lines of the script listing by mnemonic: "  {index}  [; (unreached) ]{mnemonic} …".
  auto script_lines = [](const Report& r, std::string_view mnemonic) {
    size_t n = 0;
    for (const Tab& t : r.tabs) {
      for (const Block& b : t.blocks) {
        const auto* text = std::get_if<BlockText>(&b.base());
        // get_if gives null for blocks that hold no text; among the others, the opening words pick
        // out the script listing.
        if (!text || !text->body.starts_with("; NSIS script decoded")) continue;
        std::istringstream lines(text->body);
        for (std::string line; std::getline(lines, line);) {
          std::string_view rest(line);
          // For "  12  FindFirst $0" this is 6, which leaves "FindFirst $0". A line that starts
          // with anything but a space or digit gives 0 and a blank one gives npos; neither is an
          // instruction.
          const size_t index_end = rest.find_first_not_of(" 0123456789");
          if (index_end == 0 || index_end == std::string_view::npos) continue;
          rest.remove_prefix(index_end);
          // Unreached code is counted as well; 14 is the length of the marker.
          if (rest.starts_with("; (unreached) ")) rest.remove_prefix(14);
          // The whole first word has to match. Without operands there is no space, and substr
          // takes the rest of the line. The comparison adds 1 or 0.
          n += rest.substr(0, rest.find(' ')) == mnemonic;
        }
      }
    }
    return n;
  };
  // A fixed count comes first, since the comparison below would also hold if neither listing had
  // such instructions.
  EXPECT_EQ(script_lines(*new_build, "FindFirst"), 16u);
  for (std::string_view mnemonic : {"FindFirst", "FindNext", "FindClose", "WriteUninstaller"}) {
    EXPECT_EQ(script_lines(*old_build, mnemonic), script_lines(*new_build, mnemonic)) << mnemonic;
  }
  // With the loop above this means that neither build writes an uninstaller, so the old one must
  // carry no note about failing to read its script.
  EXPECT_EQ(script_lines(*old_build, "WriteUninstaller"), 0u);
  for (const Note& n : old_build->notes) {
    EXPECT_NE(n.title, "The uninstaller's script could not be read");
  }
}

}  // namespace
}  // namespace tarnsight
