// Inno Setup reports as the worker answers them: writer installers of each
// kind and the corpus installers, with innoextract's listing as the oracle.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "inno_test_kit.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

using nlohmann::json;
using testing::inno_preset;
using testing::write_inno_installer;

// Turns fixture specs, or installers on disk, into report JSON and checks what a reader of that
// report would see. inspect_spec writes the installer built from a spec and hands it to inspect,
// which sends one job to the worker and unwraps the "ok" part of the reply. Small lookup helpers
// then pick tables, notes, tabs and change lines out of the JSON, giving null or an empty
// container when an item is absent. For the innoextract comparisons, both listings are reduced to
// sets of size and file name, because the two sides write destination paths differently.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Job and reply pass through two fixed file names in dir, so one TempDir serves one inspection at
// a time. A reply without "ok" fails the expectation but doesn't stop the test: up to 400
// characters of it are printed and an empty object goes back, in which the lookup helpers find
// nothing.
json inspect(const testing::TempDir& dir, const std::filesystem::path& exe) {
  json reply = testing::run_worker_job(
      dir / "job.json", dir / "reply.json",
      {{"op", "inspect"}, {"path", exe.string()}, {"transforms", json::array()}});
  EXPECT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 400);
  return reply.contains("ok") ? reply["ok"] : json::object();
}

// The installer is saved under the same name on every call, so a later spec in the same directory
// replaces the earlier file. Reports already returned are values in memory and stay usable.
json inspect_spec(const testing::TempDir& dir, const FixtureSpec& s) {
  const auto exe = dir / "f.exe";
  write_bytes(exe, write_inno_installer(s).bytes);
  return inspect(dir, exe);
}

// Searches the blocks of every tab, so a caller needn't know which tab holds a table. The block is
// copied out, and null means it wasn't found; indexing the returned value directly with ["rows"]
// then gives null again, so a missing table ends in a failed comparison.
json table(const json& report, std::string_view id) {
  for (const json& tab : report.value("tabs", json::array())) {
    for (const json& block : tab["blocks"]) {
      if (block.value("id", "") == id) return block;
    }
  }
  return json();
}

// Keeps the report's order, since the tests compare the sequence of tabs and not just which ones
// exist.
std::vector<std::string> tab_ids(const json& report) {
  std::vector<std::string> out;
  for (const json& tab : report.value("tabs", json::array())) out.push_back(tab["id"]);
  return out;
}

// The title has to match in full, and the first match wins. Null stands for an absent note, which
// lets the tests check for both presence and absence with is_null().
json note(const json& report, std::string_view title) {
  for (const json& n : report.value("notes", json::array())) {
    if (n["title"] == title) return n;
  }
  return json();
}

std::set<std::string> change_summaries(const json& report) {
  std::set<std::string> out;
  for (const json& c : report.value("changes", json::array())) out.insert(c["summary"]);
  return out;
}

// (size, file name) of the [Files] rows that name a data entry.
std::set<std::pair<std::string, std::string>> listed_files(const json& report) {
  // A set drops repeats: two rows with the same size and file name count once. innoextract_files
  // collects into the same type, so both sides lose duplicates in the same way.
  std::set<std::pair<std::string, std::string>> out;
  const json t = table(report, "inno-files");
  if (t.is_null()) return out;
  for (const json& row : t["rows"]) {
    const std::string entry = row[4];
    // Column 4 holds the data entry number, such as "1", for a file stored in the installer. An
    // empty value or text like "external: " contains no usable number, so that row is left out.
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string dest = row[0];
    // "C:\\Program Files\\Proto App\\hello.txt" becomes "hello.txt". Without a backslash,
    // find_last_of gives npos, npos + 1 wraps to 0, and the whole string is kept.
    out.emplace(row[1], dest.substr(dest.find_last_of('\\') + 1));
  }
  return out;
}

// What `innoextract -l` lists, or nothing when it does not read the file cleanly.
std::optional<std::set<std::pair<std::string, std::string>>> innoextract_files(
    const std::filesystem::path& exe) {
  // Colour is turned off because escape codes would upset the digit test below, and the quotes
  // keep a path with spaces in one piece. A failed command gives nullopt, which callers can tell
  // apart from an empty listing.
  auto r = run_command("innoextract -l -s --list-sizes -c 0 '" + exe.string() + "' 2>/dev/null");
  if (!r.ok) return std::nullopt;
  std::set<std::pair<std::string, std::string>> out;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    // A file line starts with its size: in "42 app/hello.txt" the first space and the first
    // non-digit are both at index 2. Lines where the two differ, or that start with a space, are
    // something else and are skipped.
    if (space == 0 || space == std::string::npos || line.find_first_not_of("0123456789") != space) {
      continue;
    }
    // Skips the run of spaces after the size, then keeps what follows the last slash, so
    // "app/hello.txt" is stored as "hello.txt" next to "42".
    std::string path = line.substr(line.find_first_not_of(' ', space));
    out.emplace(line.substr(0, space), path.substr(path.find_last_of('/') + 1));
  }
  return out;
}

// The displayed texts of a report holding "{cm:": every string but the stored
// forms kept as evidence ("raw").
void displayed_messages(const json& j, std::vector<std::string>& out) {
  if (j.is_string()) {
    if (j.get<std::string>().find("{cm:") != std::string::npos) out.push_back(j);
  } else if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      // Skipping the key leaves out everything beneath it too, whatever its type. Strings at any
      // other depth are still reached through the recursion.
      if (key != "raw") displayed_messages(value, out);
    }
  } else if (j.is_array()) {
    for (const json& value : j) displayed_messages(value, out);
  }
}

TEST(InnoReport, FullPresetThroughTheWorker) {
  testing::TempDir dir;
  json r = inspect_spec(dir, inno_preset("full", V(5, 5, 7), true));
  const json& kind = r["kind"];
  EXPECT_EQ(kind["id"], "inno");
  EXPECT_EQ(kind["label"], "Inno Setup installer");
  EXPECT_EQ(kind["builtWith"], "Inno Setup (setup data 5.5.7 (Unicode))");
  EXPECT_EQ(kind["certainty"], "certain");
  ASSERT_EQ(kind["evidence"].size(), 2u);
  EXPECT_EQ(kind["evidence"][1]["raw"], "Inno Setup Setup Data (5.5.7) (u)");

  std::vector<std::string> inno_tabs;
  // The "pe" tab is left out so that this check covers just the order of the Inno tabs.
  for (const std::string& id : tab_ids(r)) {
    if (id != "pe") inno_tabs.push_back(id);
  }
  EXPECT_EQ(inno_tabs, (std::vector<std::string>{"setup", "files", "registry", "shortcuts",
                                                 "delete", "run", "code", "data"}));
  const std::string app = "C:\\Program Files\\Proto App";
  // Copies the rows out of the temporary that table returns. If the table is missing this is null,
  // whose size is 0, so the assertion stops the test before the rows are indexed.
  const json files = table(r, "inno-files")["rows"];
  ASSERT_EQ(files.size(), 4u);
  // The columns are destination, size, version, flags and data entry. The uninstaller has no entry
  // in the installer's data, hence "external: " instead of a number; the other three rows count up
  // from entry 0.
  EXPECT_EQ(files[0],
            json({app + "\\unins000.exe", "0", "", "OverwriteSameVersion", "external: "}));
  EXPECT_EQ(files[1], json({app + "\\hello.txt", "42", "", "IgnoreVersion", "0"}));
  EXPECT_EQ(files[2], json({app + "\\tool.exe", "1026", "", "IgnoreVersion", "1"}));
  EXPECT_EQ(files[3],
            json({"%Temp%\\is-<random>.tmp\\helper.dll", "512", "", "DeleteAfterInstall", "2"}));
  // json::array spells out the outer list, because a braced list with a single json inside could
  // be taken for that element itself.
  EXPECT_EQ(table(r, "inno-dirs")["rows"],
            json::array({json({app + "\\data", "", "AlwaysUninstall", "custom (entry 0)"})}));
  const auto changes = change_summaries(r);
  // The three installed files are unins000.exe, hello.txt and tool.exe: 0 + 42 + 1026 = 1068
  // bytes, shown as 1.0 KB. helper.dll goes to the temporary folder, so its 512 bytes are left out
  // of that sum and it gets a line of its own.
  for (const char* want : {"Installs 3 files (1.0 KB)",
                           "Extracts 1 helper file to a temporary folder during setup (deleted "
                           "afterwards)",
                           "Sets custom permissions on folder data"}) {
    EXPECT_TRUE(changes.count(want)) << want;
  }
  EXPECT_EQ(table(r, "inno-tasks")["rows"][0],
            json({"desktopicon", "Create a desktop icon", "unchecked", ""}));
  EXPECT_EQ(table(r, "inno-components")["rows"][0],
            json({"main", "Main files", "full", "Fixed", ""}));
  EXPECT_EQ(table(r, "inno-types")["rows"][0], json({"full", "Full installation", "user"}));
  EXPECT_EQ(table(r, "inno-languages")["rows"][0], json({"english", "English", "0x0409"}));

  const json data = table(r, "inno-data");
  ASSERT_EQ(data["rows"].size(), 3u);
  // Runs parallel to the rows, one offset for each; a row without a place in this file has null
  // there, as the external case below shows.
  EXPECT_EQ(data["rowOffsets"].size(), 3u);
  EXPECT_EQ(data["note"],
            "3 chunks; files inside one chunk are compressed together (solid), so "
            "extracting a late file decompresses everything before it.");
  for (const json& row : data["rows"]) {
    EXPECT_EQ(row[3], "lzma1");
    // A SHA-1 digest is 20 bytes, so 40 hex digits follow the six characters of "SHA-1 ", 46 in
    // all.
    EXPECT_EQ(row[4].get<std::string>().size(), std::string("SHA-1 ").size() + 40);
  }
  const json& payloads = r["payloads"];
  // hello.txt is listed as a file but not offered as a payload. The number in a payload's id is
  // the data entry from the files table, so tool.exe is 1 and helper.dll is 2, while their
  // positions here are 0 and 1.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["id"], "inno:file:1");
  EXPECT_EQ(payloads[0]["name"], "tool.exe");
  EXPECT_EQ(payloads[0]["kind"], "exe");
  EXPECT_EQ(payloads[0]["size"], 1026);
  EXPECT_EQ(payloads[0]["inspectable"], true);
  EXPECT_EQ(payloads[0]["note"], "installs to " + app + "\\tool.exe");
  EXPECT_TRUE(payloads[0]["declaredHash"].get<std::string>().starts_with("sha1:"));
  // The file lies inside an lzma1 chunk, so there is no offset at which its own bytes could be
  // read directly.
  EXPECT_FALSE(payloads[0].contains("offset"));
  EXPECT_EQ(payloads[1]["id"], "inno:file:2");
  EXPECT_EQ(payloads[1]["note"], "installs to %Temp%\\is-<random>.tmp\\helper.dll");
}

TEST(InnoEntry, FallbacksThroughTheWorker) {
  struct Case {
    const char* name;
    const char* preset;
    // A plain function pointer, so the lambdas in the table can't capture anything; all they
    // change is the spec passed in.
    void (*adjust)(FixtureSpec&);
    const char* detail_start;
  };
  // Each case spoils one thing in an otherwise good 6.0.0 installer. In "3.0.5" just the version
  // text changes, which is enough for the reader to refuse it. In "block-bomb" the header holds
  // 67108864 + 4096 zero bytes, 4096 past the 64 MiB limit (64 * 1024 * 1024) on decompressed
  // data.
  const Case cases[] = {
      {"header-crc", "minimal", [](FixtureSpec& s) { s.break_header_block_crc = true; },
       "setup-0 header block: block header CRC32 mismatch at 0x"},
      {"3.0.5", "minimal", [](FixtureSpec& s) { s.version_text = "Inno Setup Setup Data (3.0.5)"; },
       "setup data version Inno Setup Setup Data (3.0.5) is older than this reader supports "
       "(4.0.0+)."},
      {"big-count", "full", [](FixtureSpec& s) { s.file_count_override = 100000000; },
       "setup-0 layout for Inno Setup Setup Data (6.0.0) (u): file count 100000000 exceeds the "
       "header data."},
      {"block-bomb", "full",
       [](FixtureSpec& s) { s.header_block_contents = InnoBytes(67108864 + 4096, 0); },
       "setup-0 header block: decompressed data exceeds 67108864 bytes."},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = inno_preset(c.preset, V(6, 0, 0), true);
    c.adjust(s);
    json r = inspect_spec(dir, s);
    EXPECT_EQ(r["kind"]["id"], "inno");
    EXPECT_EQ(r["kind"]["certainty"], "certain");
    // The installer is still identified with certainty when its data can't be read; what drops out
    // is the version claim and every Inno tab.
    EXPECT_FALSE(r["kind"].contains("builtWith"));
    EXPECT_EQ(tab_ids(r), (std::vector<std::string>{"pe"}));
    json n = note(r, "Inno Setup data could not be read");
    ASSERT_FALSE(n.is_null());
    EXPECT_EQ(n["level"], "limit");
    const std::string detail = n["detail"];
    // Compared by prefix because the CRC message goes on with a file offset that depends on how
    // the fixture was laid out.
    EXPECT_TRUE(detail.starts_with(c.detail_start)) << detail;
    // The suffix starts with the full stop that ends the reason, so for "(4.0.0+)." that one
    // character is matched by both the start and the end check.
    EXPECT_TRUE(
        detail.ends_with(". What this installer will change can't be told from its data; "
                         "watching the install would show it."))
        << detail;
  }
}

TEST(InnoDataTab, DamagedExternalAndEncryptedThroughTheWorker) {
  testing::TempDir dir;
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // The file entries come from the header block and the data entries from the data block. With
  // just the latter damaged, all four file rows survive while the data table and its tab
  // disappear.
  s.break_data_block_chunk_crc = true;
  json r = inspect_spec(dir, s);
  json part = note(r, "Part of the Inno Setup data could not be read");
  ASSERT_FALSE(part.is_null());
  EXPECT_TRUE(part["detail"].get<std::string>().starts_with(
      "setup-0 data block: block chunk 0 CRC32 mismatch (file offset 0x"));
  EXPECT_EQ(table(r, "inno-files")["rows"].size(), 4u);
  EXPECT_TRUE(table(r, "inno-data").is_null());
  EXPECT_EQ(tab_ids(r), (std::vector<std::string>{"setup", "files", "registry", "shortcuts",
                                                  "delete", "run", "code", "pe"}));

  s = inno_preset("full", V(6, 0, 0), true);
  // A bad table checksum is reported as a warning.
  s.break_table_crc = true;
  r = inspect_spec(dir, s);
  EXPECT_EQ(note(r, "The loader offset table's checksum does not match")["level"], "warn");

  s = inno_preset("full", V(6, 0, 0), true);
  // With the file data kept outside, the three data entries are still known from the setup data,
  // but they have no offsets here and no chunks are counted. Both payloads stay listed, marked as
  // not inspectable.
  s.external = true;
  r = inspect_spec(dir, s);
  EXPECT_FALSE(note(r, "File data is outside the installer").is_null());
  const json external = table(r, "inno-data");
  ASSERT_EQ(external["rows"].size(), 3u);
  for (const json& row : external["rows"]) EXPECT_EQ(row[1], "external");
  EXPECT_EQ(external["rowOffsets"], json::parse("[null, null, null]"));
  EXPECT_TRUE(external["note"].get<std::string>().starts_with("0 chunks; "));
  ASSERT_EQ(r["payloads"].size(), 2u);
  for (const json& p : r["payloads"]) {
    EXPECT_EQ(p["inspectable"], false);
    EXPECT_EQ(p["location"], "external setup-1 data file");
  }

  s = inno_preset("full", V(6, 0, 0), true);
  // Three files are counted because the preset has three data entries; the uninstaller row has
  // none.
  testing::inno_set_encrypted(s);
  r = inspect_spec(dir, s);
  EXPECT_FALSE(note(r, "Password-protected setup").is_null());
  EXPECT_EQ(note(r, "3 file(s) are encrypted")["level"], "limit");
  // The outer json(...) makes a copy that the loop keeps alive. Iterating over table(...)["rows"]
  // directly would refer into a temporary that is destroyed before the first pass, under the rules
  // before C++23.
  for (const json& row : json(table(r, "inno-data")["rows"])) EXPECT_EQ(row[3], "lzma1, encrypted");
}

// An installer made for Russian first, with Chinese and Japanese after it:
// its texts read in Cyrillic and its shortcut and task named by the Russian
// custom messages, ANSI (5.5.0.1) or Unicode.
TEST(InnoReport, LanguagesPresetThroughTheWorker) {
  testing::TempDir dir;
  // The expected texts are the same for both passes, so the ANSI build has to be decoded to the
  // very strings that the Unicode build stores.
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
    json r = inspect_spec(dir, inno_preset("languages", V(5, 5, 0, 1), unicode));
    std::map<std::string, std::string> facts;
    for (const json& f : r["facts"]) facts[f["label"]] = f["value"];
    EXPECT_EQ(facts["Product"], "Программа");
    EXPECT_EQ(facts["Publisher"], "Разработчик");
    EXPECT_EQ(facts["Install folder"], "C:\\Program Files\\Программа");
    EXPECT_EQ(table(r, "inno-tasks")["rows"][0][1], "Создать значок на рабочем столе");
    const std::string group =
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Программа";
    EXPECT_EQ(table(r, "inno-icons")["rows"][0][0], group + "\\Удалить Программа.lnk");
    EXPECT_EQ(table(r, "inno-dirs")["rows"][0][0], "C:\\Program Files\\Программа\\Документация");
    std::vector<std::string> raw_messages;
    displayed_messages(r, raw_messages);
    // front() is evaluated only when the expectation fails, that is, when the vector has an
    // element.
    EXPECT_TRUE(raw_messages.empty()) << raw_messages.front();
  }
}

TEST(InnoFilesTab, ListingMatchesInnoextract) {
  if (!have_innoextract()) GTEST_SKIP() << "innoextract is not installed";
  testing::TempDir dir;
  for (uint32_t v : {V(5, 5, 7), V(6, 0, 0), V(5, 1, 13)}) {
    SCOPED_TRACE(version_name(v));
    const auto exe = dir / "f.exe";
    // 5.1.13 is written as ANSI and the other two as Unicode.
    write_bytes(exe, write_inno_installer(inno_preset("full", v, v != V(5, 1, 13))).bytes);
    auto theirs = innoextract_files(exe);
    // For installers from our own writer a clean read by innoextract is required. The corpus test
    // below merely skips the comparison when there is none.
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(listed_files(inspect(dir, exe)), *theirs);
  }
}

TEST(InnoEntry, CorpusInstallersThroughTheWorker) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path corpus = TARNSIGHT_CORPUS;
  // directory_iterator throws on a missing directory, so the check comes first and an absent
  // corpus ends in a skip.
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& e : std::filesystem::directory_iterator(corpus)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("inno-") && name.ends_with(".exe")) files.push_back(e.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const bool oracle = have_innoextract();
  testing::TempDir dir;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    json r = inspect(dir, path);
    EXPECT_EQ(r["kind"]["id"], "inno");
    EXPECT_TRUE(note(r, "Inno Setup data could not be read").is_null());
    EXPECT_TRUE(note(r, "Part of the Inno Setup data could not be read").is_null());
    EXPECT_FALSE(table(r, "inno-files").is_null());
    // Custom messages are shown expanded; the compiler accepts no unknown name.
    std::vector<std::string> raw_messages;
    displayed_messages(r, raw_messages);
    EXPECT_TRUE(raw_messages.empty()) << raw_messages.front();
    // The checks above need no oracle and run for each installer; innoextract adds just the
    // comparison of listings.
    if (!oracle) continue;
    // innoextract lists the data versions it knows (6.1.0 and below) cleanly.
    if (auto theirs = innoextract_files(path)) EXPECT_EQ(listed_files(r), *theirs);
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
