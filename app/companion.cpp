/*
 * Finds the companion program and starts it on a file, or on a payload first extracted to a
 * private temporary folder. The folder's name is a hash of the file's path and the payload id, so
 * the same request returns to the same folder and different ones are kept apart. Each step must
 * succeed before the next, and the program starts only after the extraction is done.
 */
#include "app/companion.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/file_names.h"
#include "app/payload_command.h"
#include "base/utf8.h"
#include "platform/private_temp.h"
#include "platform/spawn_detached.h"

namespace tarnsight {

namespace {

// `b` must lie between 1 and 63, since a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace

// SipHash with one round per eight-byte block and three at the end.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> in) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t whole = in.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    // Builds the word low byte first on any machine: bytes 01 02 and six zeros give 0x0201.
    for (int j = 7; j >= 0; --j) m = (m << 8) | in[i + static_cast<size_t>(j)];
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The length's low byte sits on top; the tail has at most seven bytes and can't reach it.
  uint64_t last = static_cast<uint64_t>(in.size() & 0xFF) << 56;
  for (size_t j = 0; j < in.size() - whole; ++j)
    last |= static_cast<uint64_t>(in[whole + j]) << (8 * j);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string companion_folder_name(const std::string& path, const std::string& payload_id) {
  std::vector<uint8_t> bytes(path.begin(), path.end());
  // 0xFF never occurs in UTF-8, so "ab" with "c" and "a" with "bc" hash differently.
  bytes.push_back(0xFF);
  bytes.insert(bytes.end(), payload_id.begin(), payload_id.end());
  bytes.push_back(0xFF);
  return fmt::format("peregrim{:016x}", siphash13(0, 0, bytes));
}

std::optional<std::filesystem::path> find_companion_exe() {
  // The first variable that leads to a regular file wins; an unset one is skipped.
  for (const char* var : {"LOCALAPPDATA", "ProgramFiles"}) {
    const char* base = std::getenv(var);
    if (!base) continue;
    const std::filesystem::path candidate =
        std::filesystem::path(base) / "Peregrim" / "Peregrim.exe";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

Expected<void, std::string> open_in_peregrim_blocking(
    const std::string& path, const std::optional<std::string>& payload_id,
    const std::optional<std::string>& payload_name, const RunOptions& options) {
  const auto exe = find_companion_exe();
  if (!exe) return unexpected(std::string("Peregrim isn't installed"));
  std::string target = path;
  if (payload_id) {
    // The payloads folder and the request's folder, level by level, private.
    auto temp = platform::private_temp_folder();
    if (!temp) return unexpected(std::move(temp).error());
    const std::filesystem::path payloads = payloads_folder();
    std::filesystem::path folder = *temp;
    // Made one level at a time so that each folder is private, not just the last.
    for (const auto& part : payloads.lexically_relative(*temp)) {
      if (part == "." || part.empty()) continue;
      folder /= part;
      if (auto made = platform::make_private_folder(folder); !made) {
        return unexpected(std::move(made).error());
      }
    }
    folder /= companion_folder_name(path, *payload_id);
    if (auto made = platform::make_private_folder(folder); !made) {
      return unexpected(std::move(made).error());
    }
    // The id stands in when no name was given.
    const std::filesystem::path file = folder / safe_file_name(payload_name.value_or(*payload_id));
    target = utf8_lossy(file.string());
    auto written = run_engine_job(job::ExtractTo{path, *payload_id, target}, options);
    if (!written) return unexpected(std::move(written).error());
  }
  if (auto started = platform::spawn_detached(exe->string(), {target}); !started) {
    return unexpected("Couldn't start Peregrim: " + started.error());
  }
  return {};
}

}  // namespace tarnsight
