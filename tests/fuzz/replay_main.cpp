// Without a fuzzing engine: feeds every file named on the command line (folders
// are walked) to the target, plus a few hostile inputs of its own, so CI runs
// each target's seeds on every build. A crash or sanitizer report fails the run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr uintmax_t kMaxSeedBytes = 8u << 20;  // larger corpus files are left to the fuzzer

void run(const std::vector<uint8_t>& bytes) { LLVMFuzzerTestOneInput(bytes.data(), bytes.size()); }

void run_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) > kMaxSeedBytes || ec) return;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  run(bytes);
  // The same seed cut short and with a few bytes changed.
  if (bytes.size() > 1) run(std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  std::mt19937 rng(static_cast<uint32_t>(bytes.size()));
  for (int round = 0; round < 4 && !bytes.empty(); ++round) {
    auto changed = bytes;
    for (int k = 0; k < 8; ++k)
      changed[rng() % changed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    run(changed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  run({});
  run(std::vector<uint8_t>(1, 0));
  std::mt19937 rng(1);
  std::vector<uint8_t> noise(4096);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  run(noise);
  size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p = argv[i];
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) {
      run_file(p);
      ++files;
      continue;
    }
    if (!std::filesystem::is_directory(p, ec)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec)) {
      if (!e.is_regular_file()) continue;
      run_file(e.path());
      ++files;
    }
  }
  std::printf("replayed %zu seed files\n", files);
  return 0;
}
