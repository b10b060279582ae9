/*
 * Checks the helpers that read switches, plugin names, paths, file kinds and registry roots
 * against fixed answers; the loops print the input that failed.
 */
#include "families/nsis/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace tarnsight::nsis {
namespace {

TEST(NsisTextTests, SwitchesNamesKindsAndRoots) {
  for (const char* s : {"/S", "/D=", "--silent", "-install_dir=", "/a.b-c_d"}) {
    EXPECT_TRUE(looks_like_switch(s)) << s;
  }
  // Refused: a bare prefix, a leading digit, no prefix, a second equals sign, a space, empty text.
  for (const char* s : {"/", "--", "-", "/1x", "S", "/D==", "/a b", ""}) {
    EXPECT_FALSE(looks_like_switch(s)) << s;
  }
  // The limit is 40 characters after the slash.
  EXPECT_TRUE(looks_like_switch("/" + std::string(40, 'a')));
  EXPECT_FALSE(looks_like_switch("/" + std::string(41, 'a')));

  EXPECT_TRUE(is_system_plugin("sYsTeM"));
  EXPECT_FALSE(is_system_plugin("Systems"));

  // Without a separator, or when the file name is a dot file, the parent is the whole path; a
  // separator at position 0 leaves it empty.
  const std::tuple<const char*, const char*, const char*, const char*> paths[] = {
      // path, file name, stem, parent
      {"C:\\App\\tool.tar.gz", "tool.tar.gz", "tool.tar", "C:\\App"},
      {"C:/App/.profile", ".profile", ".profile", "C:/App/.profile"},
      {"\\setup.exe", "setup.exe", "setup", ""},
      {"plain", "plain", "plain", "plain"},
      {"C:\\App\\", "", "", "C:\\App"},
  };
  for (auto [path, name, stem, parent] : paths) {
    EXPECT_EQ(file_name_of(path), name) << path;
    EXPECT_EQ(file_stem_of(path), stem) << path;
    EXPECT_EQ(parent_dir_of(path), parent) << path;
  }

  // An empty extension or "bin" gives the generic "file"; no dot, or an extension starting with $,
  // gives nullopt.
  const std::pair<const char*, std::optional<std::string>> kinds[] = {
      {"SETUP.EXE", "exe"}, {"Setup", std::nullopt}, {"a.$EXT", std::nullopt},
      {"a.bin", "file"},    {"name.", "file"},       {"C:\\x\\pkg.MSIX", "msix"},
      {"a.7z", "7z"},       {"readme.txt", "txt"},
  };
  for (const auto& [name, kind] : kinds) {
    EXPECT_EQ(file_kind_of_name(name), kind) << name;
    EXPECT_EQ(has_no_file_kind(name), !kind) << name;
  }

  // Root 0 depends on the flag: HKLM when true, HKCU when false.
  EXPECT_EQ(registry_root_text(0, true), "HKLM");
  EXPECT_EQ(registry_root_text(0, false), "HKCU");
  EXPECT_EQ(registry_root_text(int32_t(0x80000000u), true), "HKCR");
  EXPECT_EQ(registry_root_text(12, false), "HK?");
}

}  // namespace
}  // namespace tarnsight::nsis
