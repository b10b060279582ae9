/*
 * Checks how Directory table ids become the paths of a default install, and how bracketed
 * references in text are expanded. A path is found by going from an id up through its parents,
 * where an override, an absolute property value or a standard folder can replace the part above.
 * The resolver remembers its results in `resolved`, so a test that changes properties between
 * calls on one resolver clears that map first.
 */
#include "families/msi/dirs.h"

#include <gtest/gtest.h>

namespace tarnsight::msi {
namespace {

DirectoryResolver sample() {
  DirectoryResolver r;
  r.directories["TARGETDIR"] = {"SourceDir", std::nullopt};
  r.directories["ProgramFilesFolder"] = {"PFiles", std::string("TARGETDIR")};
  r.directories["INSTALLDIR"] = {"My App", std::string("ProgramFilesFolder")};
  r.directories["BIN"] = {"bin", std::string("INSTALLDIR")};
  r.directories["SAME"] = {".", std::string("INSTALLDIR")};
  // A and B are each other's parent, a loop that resolving must leave.
  r.directories["A"] = {"a", std::string("B")};
  r.directories["B"] = {"b", std::string("A")};
  // A root other than TARGETDIR has no known location, so it resolves to its own id in brackets.
  r.directories["Root2"] = {"Other", std::nullopt};
  r.per_machine = true;
  return r;
}

TEST(MsiDirs, ResolvesDefaultInstallPaths) {
  DirectoryResolver r = sample();
  // No trailing backslash, so that joining a child adds exactly one.
  EXPECT_EQ(resolve_directory(r, "TARGETDIR"), "C:");
  EXPECT_EQ(resolve_directory(r, "ProgramFilesFolder"), "C:\\Program Files (x86)");
  EXPECT_EQ(resolve_directory(r, "INSTALLDIR"), "C:\\Program Files (x86)\\My App");
  EXPECT_EQ(resolve_directory(r, "BIN"), "C:\\Program Files (x86)\\My App\\bin");
  EXPECT_EQ(resolve_directory(r, "SAME"), "C:\\Program Files (x86)\\My App");
  EXPECT_EQ(resolve_directory(r, "Root2"), "[Root2]");
  EXPECT_EQ(resolve_directory(r, "Nowhere"), "[Nowhere]");
  std::string cycle = resolve_directory(r, "A");
  // Only the opening bracket is checked, which leaves open at which id the loop is broken.
  EXPECT_TRUE(cycle.starts_with("[")) << cycle;
}

TEST(MsiDirs, PropertiesOverridesAndPerUserRoots) {
  DirectoryResolver r = sample();
  r.properties["TARGETDIR"] = "D:\\";
  EXPECT_EQ(resolve_directory(r, "BIN"),
            "C:\\Program Files (x86)\\My App\\bin");  // standard folder wins
  r.resolved.clear();
  r.properties["INSTALLDIR"] = "D:\\Tools\\";
  EXPECT_EQ(resolve_directory(r, "BIN"), "D:\\Tools\\bin");
  r.resolved.clear();
  // A relative value can't be an install path, so it is ignored and the table's path is used.
  r.properties["INSTALLDIR"] = "Tools\\";
  EXPECT_EQ(resolve_directory(r, "INSTALLDIR"), "C:\\Program Files (x86)\\My App");

  DirectoryResolver u = sample();
  // This wins although sample() also sets per_machine.
  u.per_user_switchable = true;
  EXPECT_EQ(resolve_directory(u, "INSTALLDIR"), "%LocalAppData%\\Programs\\My App");

  DirectoryResolver o = sample();
  // An override replaces even a standard folder, and the child is joined to it.
  o.directory_overrides["ProgramFilesFolder"] = "E:\\Apps";
  EXPECT_EQ(resolve_directory(o, "INSTALLDIR"), "E:\\Apps\\My App");

  DirectoryResolver t = sample();
  t.directories.erase("ProgramFilesFolder");
  t.directories["INSTALLDIR"] = {"Tool", std::string("TARGETDIR")};
  t.properties["TARGETDIR"] = "D:\\";
  EXPECT_EQ(resolve_directory(t, "INSTALLDIR"), "D:\\Tool");

  DirectoryResolver n;
  n.directory_overrides["X"] = "C:\\A\\\\B\\";
  // Doubled backslashes are folded and a trailing one is dropped, but the pair that opens a
  // network path must survive.
  n.directory_overrides["U"] = "\\\\server\\share\\x\\";
  EXPECT_EQ(resolve_directory(n, "X"), "C:\\A\\B");
  EXPECT_EQ(resolve_directory(n, "U"), "\\\\server\\share\\x");
}

TEST(MsiDirs, StandardFoldersFollowPlatformAndScope) {
  DirectoryResolver r;
  EXPECT_EQ(standard_folder_path(r, "ProgramFiles6432Folder"), "C:\\Program Files (x86)");
  EXPECT_EQ(standard_folder_path(r, "System6432Folder"), "C:\\Windows\\SysWOW64");
  EXPECT_EQ(standard_folder_path(r, "DesktopFolder"), "%UserProfile%\\Desktop");
  EXPECT_EQ(standard_folder_path(r, "StartupFolder"),
            "%AppData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  // The 6432 names follow the package's platform, while SystemFolder stays the 32-bit folder even
  // in a 64-bit package.
  r.is_64bit = true;
  r.per_machine = true;
  EXPECT_EQ(standard_folder_path(r, "ProgramFiles6432Folder"), "C:\\Program Files");
  EXPECT_EQ(standard_folder_path(r, "CommonFiles6432Folder"), "C:\\Program Files\\Common Files");
  EXPECT_EQ(standard_folder_path(r, "System6432Folder"), "C:\\Windows\\System32");
  EXPECT_EQ(standard_folder_path(r, "SystemFolder"), "C:\\Windows\\SysWOW64");
  EXPECT_EQ(standard_folder_path(r, "ProgramMenuFolder"),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
  // Folder names are matched with their exact case.
  EXPECT_FALSE(standard_folder_path(r, "programfilesfolder"));
}

TEST(MsiDirs, ExpandsFormattedText) {
  DirectoryResolver r = sample();
  std::map<std::string, std::string> props{{"Name", "Value"}};
  std::map<std::string, std::string> files{{"app.exe", "C:\\Program Files (x86)\\My App\\app.exe"}};
  std::map<std::string, std::string> comps{{"Comp", "C:\\Program Files (x86)\\My App"}};
  FormatScope scope{r, props, files, comps};
  // References that can't be resolved stay as written, including unclosed, empty and nested
  // brackets. A directory or component reference is joined with one backslash whether or not the
  // text brings its own, and a backslash inside the brackets makes the next character literal.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[~]", "\xE2\x90\x80"},
      {"[\\]]", "]"},
      {"[\\[]", "["},
      {"[%TEMP]\\x", "%TEMP%\\x"},
      {"[#app.exe]", "C:\\Program Files (x86)\\My App\\app.exe"},
      {"[!app.exe]", "C:\\Program Files (x86)\\My App\\app.exe"},
      {"[#missing]", "[#missing]"},
      {"[$Comp]x", "C:\\Program Files (x86)\\My App\\x"},
      {"[NoSuchName]", "[NoSuchName]"},
      {"text [abc", "text [abc"},
      {"[Name] and [Name]", "Value and Value"},
      {"[[Name]]", "[[Name]]"},
      {"[]", "[]"},
      {"[INSTALLDIR]\\app.exe", "C:\\Program Files (x86)\\My App\\app.exe"},
      {"[INSTALLDIR]app.exe", "C:\\Program Files (x86)\\My App\\app.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_formatted(scope, c.in), c.out) << c.in;
}

TEST(MsiDirs, LongNamesAndDriveRootFolders) {
  // The part after the colon is the source name and is dropped; of the rest, the text after the
  // last bar is the long name.
  EXPECT_EQ(msi_long_name("PROGRA~1|Program Files:SRC"), "Program Files");
  EXPECT_EQ(msi_long_name("a|b|c"), "c");
  EXPECT_EQ(msi_long_name("Plain"), "Plain");
  EXPECT_EQ(root_directory_path("X", "sourcedir"), "C:");

  std::map<std::string, std::string> files{{"a", "C:\\Tools\\a.exe"},
                                           {"b", "C:\\Program Files\\b.exe"},
                                           {"c", "nobackslash"},
                                           {"d", "C:\\Data\\x\\d.txt"}};
  std::vector<std::string> found;
  // The search advances this iterator, so each call carries on after the previous hit. b is passed
  // over as it lies under Program Files, and c because it has no folder.
  auto it = files.cbegin();
  while (auto f = find_drive_letter_path(it, files.cend())) found.push_back(*f);
  EXPECT_EQ(found, (std::vector<std::string>{"C:\\Tools", "C:\\Data\\x"}));
}

}  // namespace
}  // namespace tarnsight::msi
