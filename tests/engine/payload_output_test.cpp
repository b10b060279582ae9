// Payload files: written beside their destination, taking its place only when
// complete, refused before anything is written when the drive is too small.
#include "engine/payload_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(PayloadFileSink, TheDestinationChangesOnlyWhenTheFileIsComplete) {
  for (const auto mode : {PayloadFileSink::Mode::UserFile, PayloadFileSink::Mode::PrivateFile}) {
    testing::TempDir dir;
    const fs::path out = dir / "out.bin";
    std::ofstream(out) << "old contents";
    ::chmod(out.c_str(), 0640);
    {
      // A reader that fails half-way: the old file stays, nothing else does.
      PayloadFileSink sink(out.string(), mode);
      ASSERT_TRUE(sink.expect(9));
      ASSERT_TRUE(sink.write(bytes_of("new ")));
      EXPECT_EQ(fs::path(sink.temporary_path()).parent_path(), dir.path());
      EXPECT_EQ(read_text(out), "old contents");
      sink.discard();
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(read_text(out), "old contents");
    {
      PayloadFileSink forgotten(out.string(), mode);  // dropped without finishing
      ASSERT_TRUE(forgotten.write(bytes_of("new ")));
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});

    PayloadFileSink sink(out.string(), mode);
    ASSERT_TRUE(sink.write(bytes_of("new ")) && sink.write(bytes_of("bytes")));
    EXPECT_EQ(read_text(out), "old contents");
    ASSERT_TRUE(sink.finish()) << sink.failure();
    EXPECT_EQ(read_text(out), "new bytes");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The user's file keeps its permissions; a work copy is private.
    EXPECT_EQ(st.st_mode & 0777, mode == PayloadFileSink::Mode::UserFile ? 0640u : 0600u);
  }
}

TEST(PayloadFileSink, ASizeLargerThanTheDriveIsRefusedBeforeAnythingIsWritten) {
  testing::TempDir dir;
  const fs::path out = dir / "out.bin";
  std::ofstream(out) << "kept";
  PayloadFileSink sink(out.string(), PayloadFileSink::Mode::UserFile);
  EXPECT_FALSE(sink.expect(uint64_t{1} << 62));  // 4 EiB: no drive has that much free
  EXPECT_TRUE(sink.failure().starts_with("The file comes to 4294967296.00 GB and that drive has "))
      << sink.failure();
  EXPECT_TRUE(sink.failure().ends_with(" free. Nothing was written.")) << sink.failure();
  EXPECT_FALSE(sink.write(bytes_of("x")));
  EXPECT_FALSE(sink.finish());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(read_text(out), "kept");
}

TEST(PayloadFileSink, ALinkKeepsPointingAtTheFileItNames) {
  testing::TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "target.bin") << "old";
  fs::create_symlink(dir / "real" / "target.bin", dir / "link.bin");
  PayloadFileSink sink((dir / "link.bin").string(), PayloadFileSink::Mode::UserFile);
  ASSERT_TRUE(sink.write(bytes_of("new")) && sink.finish()) << sink.failure();
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(read_text(dir / "real" / "target.bin"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"target.bin"});

  // A link to nothing names no file to write.
  fs::create_symlink(dir / "none", dir / "dangling.bin");
  PayloadFileSink dangling((dir / "dangling.bin").string(), PayloadFileSink::Mode::UserFile);
  EXPECT_FALSE(dangling.write(bytes_of("x")));
  EXPECT_EQ(dangling.failure(),
            (dir / "dangling.bin").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// The folder is held from the first check: renamed and replaced by a link
// while the bytes go in, it still gets them, and nothing ever lands where
// the link points. A reader that fails leaves no temporary file in it either.
TEST(PayloadFileSink, AFolderSwappedDuringTheWriteKeepsTheFileAndNothingElse) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "the reader failed");
    testing::TempDir dir;
    fs::create_directory(dir / "d");
    fs::create_directory(dir / "elsewhere");
    PayloadFileSink sink((dir / "d" / "out.bin").string(), PayloadFileSink::Mode::UserFile);
    ASSERT_TRUE(sink.expect(9));
    ASSERT_TRUE(sink.write(bytes_of("new ")));
    fs::rename(dir / "d", dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", dir / "d");
    ASSERT_TRUE(sink.write(bytes_of("bytes")));
    if (finished) {
      ASSERT_TRUE(sink.finish()) << sink.failure();
      EXPECT_EQ(names_in(dir / "moved"), std::vector<std::string>{"out.bin"});
      EXPECT_EQ(read_text(dir / "moved" / "out.bin"), "new bytes");
    } else {
      sink.discard();
      EXPECT_TRUE(fs::is_empty(dir / "moved"));
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  }
}

}  // namespace
}  // namespace tarnsight
