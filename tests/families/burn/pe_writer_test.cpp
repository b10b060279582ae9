// The Python PE writer of the test fixtures, read back by our own PE reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/source.h"
#include "formats/pe/pe.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

// Runs the fixture script once for a 64-bit image and once for an x86 one, then reads the result
// back through the C++ reader in stages: headers, resource list, version info and manifest. The
// later calls take the image or the resource list that the earlier ones returned, so a stage is
// asserted before the next one uses its result.
TEST(TestPeWriter, ImagesReadBack) {
  testing::TempDir tmp;
  for (const char* flag : {"", " --x86"}) {
    SCOPED_TRACE(flag);
    const std::string out = (tmp / "image.exe").string();
    const std::string cmd = std::string("python3 '") + TARNSIGHT_FIXTURES_SRC +
                            "/../support/mkpe.py' '" + out + "'" + flag;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto source = open_file_source(out);
    ASSERT_TRUE(source);
    auto image = parse_pe_headers(*source);
    ASSERT_TRUE(image) << image.error().text();
    // For the empty flag, *flag is the terminating zero, so 0x8664 and pe32_plus are expected; "
    // --x86" begins with a space, which counts as true and selects 0x14C.
    EXPECT_EQ(image->machine, *flag ? 0x14C : 0x8664);
    EXPECT_EQ(image->pe32_plus, !*flag);
    ASSERT_TRUE(image->certificate);
    EXPECT_EQ(image->certificate->offset % 8, 0u);
    EXPECT_EQ(image->overlay.length, 8u);  // "OVERLAY" and a zero up to the certificate
    auto resources = list_resources(*image, *source);
    ASSERT_TRUE(resources);
    ASSERT_EQ(resources->size(), 3u);
    EXPECT_EQ(resource_type_name((*resources)[0].type), "PAYLOAD");
    EXPECT_EQ(resource_name_display((*resources)[0].name), "DATA");
    const auto version = read_version_info(*source, *resources);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->file_version, "1.2.3.4");
    EXPECT_EQ(version_string_value(version->strings, "productname"), "Demo");
    const auto manifest = read_manifest(*source, *resources);
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest->find("requireAdministrator"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnsight
