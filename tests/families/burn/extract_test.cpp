// Bundle payloads by their burn: ids.
#include "families/burn/extract.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle_fixtures.h"
#include "families/burn/family.h"
#include "synthetic.h"

namespace tarnsight {
namespace {

using burn_test::open_bundle;
using burn_test::packed_file;

// Turns success into "(extracted)", so a refusal that fails to happen shows up as a text mismatch.
// The default limit is 1 GiB.
std::string error_of(const burn_test::OpenBundle& b, std::string_view id,
                     uint64_t limit = 1 << 30) {
  auto r = burn_extract(b.source, b.image, id, limit);
  return r ? std::string("(extracted)") : r.error();
}

TEST(BurnExtract, EveryFormGivesThePackedBytes) {
  const auto b = open_bundle("min-bundle.exe");
  // Three id forms: burn:ux: and a file name for the UX cabinet, burn:cab: and an index for a
  // whole container, and burn:c with an index and a file name for an attached container. One
  // leading plus sign is allowed in an index.
  const std::pair<const char*, const char*> cases[] = {
      {"burn:ux:0", "0"},       {"burn:ux:u1", "u1"},      {"burn:ux:u0", "u0"},
      {"burn:cab:0", "ux.cab"}, {"burn:cab:1", "att.cab"}, {"burn:cab:+1", "att.cab"},
      {"burn:c1:a0", "a0"},     {"burn:c+1:a0", "a0"},
  };
  for (const auto& [id, file] : cases) {
    SCOPED_TRACE(id);
    auto bytes = burn_extract(b.source, b.image, id, 1 << 30);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, packed_file(file));
  }
}

TEST(BurnExtract, ErrorTexts) {
  const auto b = open_bundle("min-bundle.exe");
  // The prefix is matched with case and checked before the shape of the rest. 18446744073709551616
  // is 2^64, one more than 64 bits can hold, so it counts as malformed, while 5 is well formed but
  // absent. The name is everything after the second colon, so "dir:name" is looked up as one file.
  const std::pair<const char*, const char*> cases[] = {
      {"Burn:ux:0", "not a Burn payload id: Burn:ux:0"},
      {"burn", "not a Burn payload id: burn"},
      {"burn:ux", "malformed payload id: burn:ux"},
      {"burn::0", "malformed payload id: burn::0"},
      {"burn:external:setup.exe", "malformed payload id: burn:external:setup.exe"},
      {"burn:zz:0", "malformed payload id: burn:zz:0"},
      {"burn:cab:x", "malformed container index in burn:cab:x"},
      {"burn:cab:", "malformed container index in burn:cab:"},
      {"burn:cab: 1", "malformed container index in burn:cab: 1"},
      {"burn:cab:++1", "malformed container index in burn:cab:++1"},
      {"burn:cab:18446744073709551616",
       "malformed container index in burn:cab:18446744073709551616"},
      {"burn:cab:5", "the bundle has no container 5"},
      {"burn:c0:a0", "attached containers are numbered from 1"},
      {"burn:c:a0", "malformed container index in burn:c:a0"},
      {"burn:cx:a0", "malformed container index in burn:cx:a0"},
      {"burn:c2:a0", "the bundle has no container 2"},
      {"burn:c1:A0", "no file 'A0' in the cabinet"},
      {"burn:ux:dir:name", "no file 'dir:name' in the cabinet"},
  };
  for (const auto& [id, error] : cases) EXPECT_EQ(error_of(b, id), error) << id;
}

TEST(BurnExtract, Limits) {
  const auto b = open_bundle("min-bundle.exe");
  // The limits are taken from the packed files, so the checks sit exactly on the border however
  // large the fixtures are.
  const uint64_t manifest = packed_file("0").size(), att = packed_file("att.cab").size();
  EXPECT_EQ(burn_extract(b.source, b.image, "burn:ux:0", manifest).value(), packed_file("0"));
  EXPECT_EQ(
      error_of(b, "burn:ux:0", manifest - 1),
      fmt::format("'0' is {} bytes, over the {}-byte extraction limit", manifest, manifest - 1));
  // For a whole container the limit applies to the cabinet's own size, not to that of its decoded
  // files.
  EXPECT_EQ(burn_extract(b.source, b.image, "burn:cab:1", att).value(), packed_file("att.cab"));
  EXPECT_EQ(error_of(b, "burn:cab:1", att - 1),
            fmt::format("container 1 is {} bytes, over the {}-byte limit", att, att - 1));
}

TEST(BurnExtract, SectionAndContainerProblems) {
  testing::PeSpec plain = testing::basic_pe();
  testing::add_section(plain, ".text", 0x60000020, {0xC3});
  EXPECT_EQ(error_of(burn_test::open_bytes(testing::build_pe(plain)), "burn:ux:0"),
            "no .wixburn section");
  // The id is checked before the section: the same plain executable that lacks a section gives the
  // id error here.
  EXPECT_EQ(error_of(burn_test::open_bytes(testing::build_pe(plain)), "burn"),
            "not a Burn payload id: burn");
  EXPECT_EQ(error_of(open_bundle("magic-bundle.exe"), "burn:ux:0"),
            ".wixburn section magic is 0x00F14301, expected 0x00F14300");

  const auto cut = open_bundle("cut-bundle.exe");
  // This repeats the library's own search to get the expected note. The double dereference needs a
  // parse that succeeded and a section that was found.
  auto s = burn::parse_burn_section(cut.source, cut.image.sections);
  const auto locations = burn::find_container_cabinet(**s, cut.source, cut.image);
  // A file inside the container and the container itself fail with the same text, because the
  // cause is the missing container.
  EXPECT_EQ(error_of(cut, "burn:c1:a0"), "container 1 is not in this file: " + locations[1].note);
  EXPECT_EQ(error_of(cut, "burn:cab:1"), "container 1 is not in this file: " + locations[1].note);
  // The UX container can still be read, so losing container 1 doesn't block its files.
  EXPECT_EQ(burn_extract(cut.source, cut.image, "burn:ux:0", 1 << 30).value(), packed_file("0"));
}

}  // namespace
}  // namespace tarnsight
