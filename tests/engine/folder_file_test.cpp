// Files written into a held folder: under a temporary name until complete,
// then renamed relative to the folder's descriptor; nothing left on failure.
#include "platform/folder_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnsight::platform {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives no fixed order, and callers compare the result with a
// fixed vector.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FolderFile, TakesItsNameOnlyWhenComplete) {
  using Replace = FolderFile::Replace;
  struct Case {
    const char* name;
    bool taken;  // another file has the name by the time the file is complete
    Replace replace;
    int result;
    const char* contents;
  };
  const Case cases[] = {
      {"a free name", false, Replace::no, 0, "mine"},
      {"a name taken meanwhile", true, Replace::no, EEXIST, "theirs"},
      {"a name replaced", true, Replace::yes, 0, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto folder = hold_folder(dir.path().string());
    ASSERT_TRUE(folder);
    auto file = FolderFile::create(folder->get(), 0666);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->temporary_name().starts_with(".tarnsight-"));
    const std::string text = "mine";
    ASSERT_EQ(file->write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0);
    // The rival file appears after create and write, so the clash is first met in commit. The
    // unnamed stream is destroyed at the end of this statement, which puts "theirs" on disk before
    // commit runs.
    if (c.taken) std::ofstream(dir / "out") << "theirs";
    // A refused commit hands back the errno value itself, EEXIST here, and success is 0.
    EXPECT_EQ(file->commit("out", c.replace, FolderFile::Flush::yes), c.result);
    // Checked while `file` is still in scope: a refused commit must already have removed the
    // temporary name, not left that to the destructor.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(read_text(dir / "out"), c.contents);
  }
  // Dropped before it is complete: nothing stays.
  testing::TempDir dir;
  auto folder = hold_folder(dir.path().string());
  ASSERT_TRUE(folder);
  { ASSERT_TRUE(FolderFile::create(folder->get(), 0600)); }
  // The result of create was an unnamed temporary, destroyed within its own statement, so its file
  // must be gone by now.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FolderFile, FoldersBelowAHeldOneAreNeverReachedThroughALink) {
  testing::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  auto folder = hold_folder(dir.path().string());
  ASSERT_TRUE(folder);
  // The last argument asks for a missing folder to be made: below, "made" appears with true and
  // "absent" gives ENOENT with false. Even with true, an existing link has to be refused, not
  // followed into "elsewhere".
  auto through_link = hold_folder_at(folder->get(), "link", true);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), ENOTDIR);  // O_NOFOLLOW with O_DIRECTORY
  EXPECT_TRUE(hold_folder_at(folder->get(), "made", true));
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  EXPECT_EQ(hold_folder_at(folder->get(), "absent", false).error(), ENOENT);
}

}  // namespace
}  // namespace tarnsight::platform
