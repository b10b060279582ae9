/*
 * Makes the signature fixtures on first request and gives tests file and environment helpers.
 * sig_fixtures runs its shell command once per process, and a file lock keeps parallel processes
 * from making the files together. TrustRootsSetting saves the environment variable when built and
 * puts the earlier state back when destroyed, so nested values must end in reverse order.
 */
#include "sig_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tarnsight::testing {

const std::filesystem::path& sig_fixtures() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path out = std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "sig";
    // The lock file sits beside the output folder, so the parent must exist before flock runs.
    std::filesystem::create_directories(out.parent_path());
    std::string script = std::string(TARNSIGHT_FIXTURES_SRC) + "/make_sig_fixtures.sh";
    // Made again when the script is newer than the fixtures it made.
    // flock LOCK sh -c 'test "$0/.complete" -nt "$1" || "$1" "$0"' OUT SCRIPT
    std::string command = "flock '" + out.string() + ".lock' sh -c " +
                          R"('test "$0/.complete" -nt "$1" || "$1" "$0"' ')" + out.string() +
                          "' '" + script + "'";
    // With no .complete file the -nt test is false, so the script also runs on a first build.
    int rc = std::system(command.c_str());
    if (rc != 0) ADD_FAILURE() << "making the signature fixtures failed: " << command;
    return out;
  }();
  return dir;
}

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TrustRootsSetting::TrustRootsSetting(const std::string& value) {
  if (const char* old = std::getenv("TARNSIGHT_TRUST_ROOTS")) {
    // Tells a variable that was unset from one set to an empty string.
    had_ = true;
    // Copied, since setenv may invalidate the pointer getenv returned.
    old_ = old;
  }
  setenv("TARNSIGHT_TRUST_ROOTS", value.c_str(), 1);
}

TrustRootsSetting::~TrustRootsSetting() {
  if (had_) {
    setenv("TARNSIGHT_TRUST_ROOTS", old_.c_str(), 1);
  } else {
    unsetenv("TARNSIGHT_TRUST_ROOTS");
  }
}

}  // namespace tarnsight::testing
