// The cabinet and package fixtures, built by the fixture script on first use.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnsight::testing {

// Runs the fixture script inside the initializer of a function-local static, so it runs once per
// process and later calls reuse the path. A failing script is recorded as a test failure, yet the
// path is still returned.
inline std::filesystem::path cab_fixtures() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path out = std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "msi-cab";
    std::string cmd = std::string("sh '") + TARNSIGHT_FIXTURES_SRC +
                      "/msi-cab/make-fixtures.sh' '" + out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the fixture script failed";
    return out;
  }();
  return dir;
}

// A path that cannot be opened yields an empty vector, not an error.
inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnsight::testing
