/*
 * Tests the desktop entries that offer the program for package files on Linux: quoting of the Exec
 * line, registration, the status check, removal, and a failure halfway. DataHome points
 * XDG_DATA_HOME at a temporary directory, so entries, icon and MIME package are written and read
 * back there. It has to exist before the first registration call of a test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/shell_menu.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using namespace platform;

std::string read_all(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Members are built before the constructor body and destroyed after the destructor body, so the
// directory exists for as long as the variable names it.
struct DataHome {
  DataHome() { ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
  ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
  testing::TempDir dir;
};

TEST(DesktopEntry, ExecQuoting) {
  // Two layers of escaping apply. Quoting puts a backslash before $, ", ` and the backslash
  // itself, then the string value doubles every backslash: $ ends up behind two, and a single
  // backslash becomes four. % turns into %%, since a lone one would start a field code such as the
  // %f at the end.
  EXPECT_EQ(desktop_exec_value("/tmp/a b/t$x\"q%\\y/tarnsight"),
            "\"/tmp/a b/t\\\\$x\\\\\"q%%\\\\\\\\y/tarnsight\" %f");
  EXPECT_EQ(desktop_exec_value("/usr/bin/tarnsight"), "\"/usr/bin/tarnsight\" %f");
  EXPECT_EQ(desktop_exec_value("/a/`b`"), "\"/a/\\\\`b\\\\`\" %f");
}

TEST(DesktopEntry, RegisterStatusAndRemoval) {
  DataHome home;
  const std::string program = "/opt/my apps/t$x/tarnsight";
  EXPECT_FALSE(shell_menu_registered_for(program));
  ASSERT_TRUE(register_shell_menu_for(program));
  for (std::string_view ext : kShellMenuExtensions) {
    EXPECT_TRUE(fs::exists(shell_menu_entry_path(ext))) << ext;
  }
  EXPECT_EQ(read_all(shell_menu_entry_path("msi")),
            "[Desktop Entry]\nType=Application\nName=Inspect with Tarnsight\n"
            "Icon=com.brindlecote.tarnsight\nExec=\"/opt/my apps/t\\\\$x/tarnsight\" %f\n"
            "MimeType=application/x-msi;\nNoDisplay=true\nTerminal=false\n");
  // This type is the program's own, so it needs a MIME package file that ties patterns to such
  // types, like the XML checked next.
  EXPECT_NE(read_all(shell_menu_entry_path("msp")).find("MimeType=application/x-tarnsight-msp;"),
            std::string::npos);
  EXPECT_NE(read_all(home.dir / "mime/packages/tarnsight.xml").find("pattern=\"*.msixbundle\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(home.dir / "icons/hicolor/scalable/apps/com.brindlecote.tarnsight.svg"));
  EXPECT_TRUE(shell_menu_registered_for(program));
  EXPECT_TRUE(shell_menu_registered_for("/OPT/MY APPS/T$X/TARNSIGHT"));  // A-Z case ignored
  EXPECT_FALSE(shell_menu_registered_for("/opt/other/tarnsight"));
  // Only the msi entry decides.
  fs::remove(shell_menu_entry_path("exe"));
  EXPECT_TRUE(shell_menu_registered_for(program));
  fs::remove(shell_menu_entry_path("msi"));
  EXPECT_FALSE(shell_menu_registered_for(program));
  // The exe and msi entries are gone already, so removal has to cope with a partial set.
  remove_shell_menu();
  for (std::string_view ext : kShellMenuExtensions) {
    EXPECT_FALSE(fs::exists(shell_menu_entry_path(ext)));
  }
  remove_shell_menu();  // nothing there: no failure
}

TEST(DesktopEntry, AFailedEntryNamesItsExtensionAndKeepsTheEarlierOnes) {
  DataHome home;
  // A directory sitting at the temporary file's name makes the write fail. Entries are handled in
  // order and the first failure ends the run without undoing anything: msi is there, mst was never
  // reached.
  fs::create_directories(home.dir / "applications" / "tarnsight-inspect-msp.desktop.tmp");
  const auto r = register_shell_menu_for("/usr/bin/tarnsight");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ".msp: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(shell_menu_entry_path("msi")));
  EXPECT_FALSE(fs::exists(shell_menu_entry_path("mst")));
}

}  // namespace
}  // namespace tarnsight
