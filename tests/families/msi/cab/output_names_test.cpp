/*
 * Covers the step from install paths in a package to names on disk. target_components splits a
 * path into folder and file names fit for use, and name_output_files builds on such components,
 * giving files that would collide a suffix made from their key. Collisions ignore case, and names
 * must stay within 255 bytes even after the suffix is added. Nothing is written here; the output
 * folder is only a prefix.
 */
#include <gtest/gtest.h>

#include <set>

#include "families/msi/extract.h"
#include "families/msi/safepath.h"

namespace tarnsight::msi {
namespace {

using Parts = std::vector<std::string>;

TEST(OutputNames, SplitsInstallPathsIntoSafeComponents) {
  Parts seventy;
  std::string deep = "C:";
  // Makes 70 components with the drive. The expected result has 60: C, d1 to d57, one _deeper in
  // place of d58 to d68, and the file name d69.
  for (int i = 1; i < 70; ++i) deep += "\\d" + std::to_string(i);
  Parts deep_want = {"C"};
  for (int i = 1; i < 58; ++i) deep_want.push_back("d" + std::to_string(i));
  deep_want.push_back("_deeper");
  deep_want.push_back("d69");
  // A leading drive loses its colon and is upper-cased, while c: further in is treated like an
  // ordinary name. Empty parts and single dots vanish, and a path with nothing left becomes _.
  // Double dots are replaced, not resolved, so they can't climb out of the folder.
  struct Case {
    std::string target;
    Parts want;
  } cases[] = {
      {"C:\\Program Files\\App\\app.exe", {"C", "Program Files", "App", "app.exe"}},
      {"c:/Program Files/./App//app.exe", {"C", "Program Files", "App", "app.exe"}},
      {"\\server\\share\\a.txt", {"server", "share", "a.txt"}},
      {"[?]\\x.dll", {safe_path_component("[?]"), "x.dll"}},
      {"x\\c:\\y", {"x", safe_path_component("c:"), "y"}},
      {"\\.\\\\./", {"_"}},
      {"..\\..\\evil.txt", {safe_path_component(".."), safe_path_component(".."), "evil.txt"}},
      {deep, deep_want},
  };
  for (const auto& c : cases) EXPECT_EQ(target_components(c.target), c.want) << c.target;
  // The table above calls safe_path_component for its own expected values, so it can't tell if
  // that function returned its input unchanged. These two lines can.
  EXPECT_EQ(target_components("[?]\\x.dll")[0], "[_]");
  EXPECT_NE(safe_path_component(".."), "..");
}

std::vector<PackageFile> files_of(std::vector<std::pair<std::string, std::string>> key_target) {
  std::vector<PackageFile> out;
  for (auto& [key, target] : key_target) out.push_back({CabinetRef::stream("d.cab"), key, target});
  return out;
}

// The indices 0 to n - 1, for naming the whole list.
std::vector<size_t> all(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(OutputNames, TellsClashingFilesApartByTheirKey) {
  const std::string long_stem(230, 's');
  const std::string long_key(40, 'k');
  auto files = files_of({
      {"ReadmeA", "C:\\App\\Readme.TXT"},
      {"Literal", "C:\\App\\readme [ReadmeB].txt"},
      {"ReadmeB", "C:\\App\\readme.txt"},
      {"Prof1", "C:\\App\\.profile"},
      {"Prof2", "C:\\APP\\.PROFILE"},
      {"FileApp", "C:\\Data\\App"},
      {"InApp", "C:\\Data\\App\\x.txt"},
      {"L1", "C:\\L\\" + long_stem + ".txt"},
      {long_key, "C:\\L\\" + long_stem + ".TXT"},
  });
  auto names = name_output_files(all(files.size()), files, "/out");
  auto name = [&](size_t i) { return names.at(i).components.back(); };
  EXPECT_EQ(names.at(0).path, "/out/C/App/Readme.TXT");
  EXPECT_FALSE(names.at(0).renamed);
  EXPECT_EQ(name(1), "readme [ReadmeB].txt");
  // The plain suffix would give readme [ReadmeB].txt, but the file before it really has that name,
  // so a counter is added.
  EXPECT_EQ(name(2), "readme [ReadmeB 2].txt");
  EXPECT_TRUE(names.at(2).renamed);
  EXPECT_EQ(name(3), ".profile");
  // A name that only starts with a dot has no extension, so the suffix goes at the end. App and
  // APP count as one folder for the clash, yet each path keeps its own spelling.
  EXPECT_EQ(name(4), ".PROFILE [Prof2]");
  EXPECT_EQ(names.at(4).path, "/out/C/APP/.PROFILE [Prof2]");
  EXPECT_EQ(name(5), "App [FileApp]");  // the folder App was taken first
  EXPECT_EQ(name(6), "x.txt");
  EXPECT_EQ(name(7), long_stem + ".txt");
  // The stem is cut to 200 bytes and the key to 30, which with brackets, space and extension makes
  // 237.
  std::string cut = name(8);
  EXPECT_EQ(cut, truncate_keeping_extension(long_stem, 200) + " [" +
                     truncate_keeping_extension(long_key, 30) + "].TXT");
  EXPECT_LE(cut.size(), 255u);
}

TEST(OutputNames, EveryAttemptGivesANewNameWithinTheLimits) {
  // 49 characters long, so the digit that tells the keys apart is lost when a key is cut to 30.
  const std::string key_stem = "settings_file_for_the_x86_variant_of_the_program_";
  std::string cjk;
  for (int i = 0; i < 90; ++i) cjk += "\xE6\x96\x87";  // 90 characters, 270 bytes
  struct Case {
    std::string name;
    std::vector<std::string> keys;
  } cases[] = {
      {"settings.ini", {key_stem + "1", key_stem + "2", key_stem + "3", key_stem + "4"}},
      {cjk + ".txt", {"k1", "k2", "k3"}},
      {cjk + ".txt", {key_stem + "1", key_stem + "2", key_stem + "3"}},
      {std::string(236, 'n') + ".txt", {"same", "same", "same", "same"}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& key : c.keys) rows.push_back({key, "C:\\App\\" + c.name});
    auto files = files_of(rows);
    auto names = name_output_files(all(files.size()), files, "/out");
    ASSERT_EQ(names.size(), files.size());
    std::set<std::string> seen;
    for (const auto& [index, path] : names) {
      const std::string& name = path.components.back();
      EXPECT_TRUE(seen.insert(name).second) << name;
      EXPECT_LE(name.size(), 255u);
      // Index 0 meets no clash and keeps its name without a bracket, though a long one is still
      // cut.
      if (index > 0) EXPECT_NE(name.find('['), std::string::npos) << name;
      if (index > 0 && c.name.ends_with(".txt")) EXPECT_TRUE(name.ends_with("].txt")) << name;
    }
  }
  // The counter survives cutting a long key: the last renamed files differ
  // only in it.
  auto files = files_of({{"a", "C:\\x.txt"},
                         {key_stem + "1", "C:\\x.txt"},
                         {key_stem + "1", "C:\\x.txt"},
                         {key_stem + "1", "C:\\x.txt"}});
  auto names = name_output_files(all(files.size()), files, "o");
  EXPECT_EQ(names.at(1).components.back(), "x [" + key_stem.substr(0, 30) + "].txt");
  // The counter takes its two characters from the key's 30, leaving 28. Cutting after adding it
  // would remove the counter and repeat the previous name.
  EXPECT_EQ(names.at(2).components.back(), "x [" + key_stem.substr(0, 28) + " 2].txt");
  EXPECT_EQ(names.at(3).components.back(), "x [" + key_stem.substr(0, 28) + " 3].txt");
}

TEST(OutputNames, GivesUpAfterTheLastCounter) {
  std::vector<std::pair<std::string, std::string>> rows(1002, {"k", "C:\\a.txt"});
  auto files = files_of(rows);
  auto names = name_output_files(all(files.size()), files, "o");
  // The first file is a.txt, the second a [k].txt, and counters 2 to 1000 name the next 999. The
  // last file gets no entry at all, so callers must allow for a missing index.
  EXPECT_EQ(names.size(), 1001u);
  EXPECT_EQ(names.at(1000).components.back(), "a [k 1000].txt");
  EXPECT_FALSE(names.contains(1001));
}

TEST(OutputNames, NamesFollowTheIndicesGiven) {
  auto files = files_of({{"First", "C:\\a.txt"}, {"Skipped", "C:\\A.TXT"}, {"Third", "C:\\a.txt"}});
  auto names = name_output_files({0, 2}, files, "o");
  // The result is keyed by the index in files, not by the position in the list given. File 1 was
  // left out, so its name blocks nothing.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at(2).path, "o/C/a [Third].txt");
}

}  // namespace
}  // namespace tarnsight::msi
