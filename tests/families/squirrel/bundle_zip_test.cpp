// Finding the Squirrel package zip among a PE file's "DATA" resources.
#include "families/squirrel/bundle_zip.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/source.h"
#include "formats/pe/pe.h"
#include "formats/pe/resource_path.h"
#include "support/pe_builder.h"
#include "support/zip_builder.h"

namespace tarnsight {
namespace {

using testing::ResourceSpec;

// Builds a zip with one entry per name, in the order given, each holding the content "x". The
// vector is taken by value so the names can be moved into the entries.
testing::PeBytes zip_of(std::vector<std::string> names) {
  testing::ZipSpec spec;
  for (std::string& n : names)
    spec.entries.push_back({std::move(n), testing::zbytes("x"), 0, 0, {}, {}});
  return build_zip(spec).bytes;
}

// The search result together with what it was searched in, so a test can compare offsets and sizes
// with the listed resources and the file's length.
struct Found {
  std::optional<SquirrelZip> zip;
  std::vector<PeResource> resources;
  uint64_t file_size = 0;
};

// Builds a PE file from the resource specs, lists its resources and runs the search over them.
// `patch` may change the finished bytes first, and it gets the resource list so it can locate what
// it wants to change.
Found find(const std::vector<ResourceSpec>& resources,
           void (*patch)(testing::PeBytes&, const std::vector<PeResource>&) = nullptr) {
  testing::PeBytes bytes = testing::build_pe(testing::pe_with_resources(resources));
  Found out;
  {
    // This source lives only in the inner scope, so it is gone before `patch` writes to the bytes;
    // the search reads through a source made afterwards.
    MemorySource source(bytes);
    auto image = parse_pe_headers(source);
    EXPECT_TRUE(image) << image.error().text();
    auto listed = list_resources(*image, source);
    EXPECT_TRUE(listed) << listed.error().text();
    out.resources = *listed;
  }
  if (patch) patch(bytes, out.resources);
  MemorySource source(bytes);
  out.file_size = bytes.size();
  // The first list describes the file before the change. It is read again so that the search sees
  // the values `patch` wrote.
  if (patch) {
    auto image = parse_pe_headers(source);
    out.resources = *list_resources(*image, source);
  }
  out.zip = find_squirrel_zip_resource(source, out.resources);
  return out;
}

TEST(ZipAccess, SquirrelZipResource) {
  const auto squirrel = zip_of({"RELEASES", "App-1.0.0-full.nupkg"});
  Found found = find({{u"DATA", uint16_t{1}, 1033, squirrel}});
  ASSERT_TRUE(found.zip);
  // The path is type, name and language; a numeric name is written with "#".
  EXPECT_EQ(found.zip->resource_path, "DATA/#1/1033");
  EXPECT_EQ(found.zip->entries.size(), 2u);
  EXPECT_EQ(found.zip->offset, *found.resources[0].file_offset);
  // Nothing but the zip is in the resource, so the two sizes agree.
  EXPECT_EQ(found.zip->size, squirrel.size());
  // Entry offsets count from the resource data.
  EXPECT_EQ(found.zip->entries[0].data_offset, 30u + 8u);

  struct Case {
    const char* what;
    std::vector<ResourceSpec> resources;
    bool found;
  };
  const std::vector<Case> cases = {
      {"no RELEASES", {{u"DATA", uint16_t{1}, 1033, zip_of({"App-1.0.0-full.nupkg"})}}, false},
      {"lower-case type, names folded, nupkg in a folder",
       {{u"data", u"SQUIRREL", 0, zip_of({"releases", "lib/APP.NUPKG"})}},
       true},
      {"RELEASES inside a folder",
       {{u"DATA", uint16_t{1}, 1033, zip_of({"x/RELEASES", "a.nupkg"})}},
       false},
      {"bare .nupkg name", {{u"DATA", uint16_t{1}, 1033, zip_of({"RELEASES", ".nupkg"})}}, true},
      {"numeric RCDATA never matches", {{uint16_t{10}, uint16_t{1}, 1033, squirrel}}, false},
      {"type DATA2", {{u"DATA2", uint16_t{1}, 1033, squirrel}}, false},
      {"not a zip", {{u"DATA", uint16_t{1}, 1033, testing::zbytes("PK\x05\x06 nothing")}}, false},
      {"zip that does not list",
       {{u"DATA", uint16_t{1}, 1033, testing::zbytes("PK\x03\x04 RELEASES a.nupkg")}},
       false},
      {"first DATA is not the zip",
       {{u"DATA", uint16_t{1}, 1033, testing::zbytes("hello")},
        {u"DATA", uint16_t{2}, 1033, squirrel}},
       true},
  };
  // Each case runs against a PE file of its own; `what` names the failing one.
  for (const Case& c : cases) {
    Found f = find(c.resources);
    EXPECT_EQ(f.zip.has_value(), c.found) << c.what;
  }
  // The table checks only that something was found. This run checks that it was the second
  // resource, not the "hello" one before it.
  Found second = find(cases.back().resources);
  ASSERT_TRUE(second.zip);
  EXPECT_EQ(second.zip->resource_path, "DATA/#2/1033");
}

TEST(ZipAccess, ResourcePath) {
  PeResource numeric;
  numeric.type = uint16_t{10};
  numeric.name = uint16_t{101};
  // In `named` below the language is not set, and the path then ends in 0.
  numeric.language = 1033;
  EXPECT_EQ(resource_path(numeric), "RCDATA/#101/1033");
  PeResource named;
  named.type = std::string("DATA");
  named.name = std::string("SETUP");
  EXPECT_EQ(resource_path(named), "DATA/SETUP/0");
}

TEST(ZipAccess, SquirrelZipDeclaredPastTheEndIsClamped) {
  // The zip is the last resource; its declared size is raised past the file's end.
  auto patch = [](testing::PeBytes& bytes, const std::vector<PeResource>& resources) {
    const PeResource& r = resources.back();
    // A resource data entry begins with the RVA and the size, 32 bits each. Searching for those 8
    // bytes finds it without walking the resource directory.
    uint8_t entry[8];
    std::memcpy(entry, &r.rva, 4);
    std::memcpy(entry + 4, &r.size, 4);
    // The bound keeps both the comparison and the write at i + 4 inside the file.
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
      if (std::memcmp(&bytes[i], entry, 8) == 0) {
        const uint32_t bigger = r.size + 100000;
        std::memcpy(&bytes[i + 4], &bigger, 4);
        return;
      }
    }
    ADD_FAILURE() << "resource data entry not found";
  };
  Found found = find({{u"DATA", uint16_t{1}, 1033, zip_of({"RELEASES", "a.nupkg"})}}, patch);
  ASSERT_TRUE(found.zip);
  // The result carries the raised size as declared, so its end lies beyond the file, and the zip
  // is still recognised.
  EXPECT_GT(found.zip->offset + found.zip->size, found.file_size);
  EXPECT_EQ(found.zip->size, found.resources.back().size);
}

// Resources whose data is one large zip that is not Squirrel's: the zip is
// listed once, not once per resource (65,536 listings of 20,000 entries
// before), and a later resource with the real package is still found.
TEST(ZipAccess, SquirrelZipSharedDecoyIsListedOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("file" + std::to_string(i) + ".txt");
  testing::PeBytes bytes = zip_of(std::move(names));
  // This is also the offset at which the second zip starts once it is appended.
  const uint64_t decoy_size = bytes.size();
  const testing::PeBytes squirrel = zip_of({"RELEASES", "App-1.0.0-full.nupkg"});
  bytes.insert(bytes.end(), squirrel.begin(), squirrel.end());
  MemorySource source(bytes);

  // Describes a resource directly by its place in `bytes`; no PE file is built around the two
  // zips.
  auto data = [](uint64_t offset, uint64_t size, uint16_t id) {
    PeResource r;
    r.file_offset = offset;
    r.type = std::string("DATA");
    r.name = id;
    r.size = static_cast<uint32_t>(size);
    return r;
  };
  // 65,535 resources point at the same range, and the one pushed next is the only one that reaches
  // the real package.
  std::vector<PeResource> resources(65535, data(0, decoy_size, 1));
  resources.push_back(data(decoy_size, squirrel.size(), 2));

  auto found = find_squirrel_zip_resource(source, resources);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, decoy_size);
  EXPECT_EQ(found->entries.size(), 2u);
}

}  // namespace
}  // namespace tarnsight
