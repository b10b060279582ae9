// Shared helpers of the Inno Setup tests: parse writer bytes, compare what was
// read with what the writer was given, run innoextract.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/source.h"
#include "families/inno/setup_data.h"
#include "formats/pe/pe.h"
#include "support/command_output.h"
#include "support/inno_writer.h"

namespace tarnsight::inno::test {

using testing::FixtureSpec;
using testing::inno_version;
using testing::InnoBytes;

// Reads the PE headers and then the setup data. A missing image marks the test as failed and also
// comes back as a ParseFailure, so callers can go on checking the result.
inline Expected<SetupData, ParseFailure> parse_bytes(const InnoBytes& bytes) {
  MemorySource source(bytes);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image.has_value());
  if (!image) return unexpected(ParseFailure{"no PE image", std::nullopt});
  return parse_setup_data(source, *image);
}

// Lists the set flags in bit order, so an expected list must be in that order too.
template <typename Flag>
std::vector<std::string> names(const FlagSet<Flag>& flags) {
  std::vector<std::string> out;
  for (size_t i = 0; i < flags.bits.size(); ++i) {
    if (flags.bits.test(i)) out.emplace_back(flag_name(static_cast<Flag>(i)));
  }
  return out;
}

// Filters by the layout the records are written in, not the version announced: 5.5.7 data laid out
// as 5.6.0 is filtered as 5.6.0.
inline std::vector<std::string> kept(std::string_view list, const FixtureSpec& s,
                                     const std::vector<std::string>& flags) {
  return testing::inno_flags_kept(list, s.layout_version.value_or(s.version), s.unicode, flags);
}

// Binary mode matters on Windows, where text mode would turn each 0x0A byte into two.
inline void write_bytes(const std::filesystem::path& path, const InnoBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Standard output and error of a command, and whether it exited 0.
struct CommandResult {
  bool ok = false;
  std::string output;
};

// The redirection binds to the last command only, so in "a; b" the error output of a isn't
// captured.
inline CommandResult run_command(const std::string& command) {
  tarnsight::testing::ShellRun ran = tarnsight::testing::run_shell(command + " 2>&1");
  return CommandResult{ran.status == 0, std::move(ran.output)};
}

inline bool have_innoextract() { return run_command("innoextract --version").ok; }

inline std::string version_name(uint32_t v) {
  std::string s = std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
                  std::to_string((v >> 8) & 0xFF);
  if (v & 0xFF) s += "." + std::to_string(v & 0xFF);
  return s;
}

}  // namespace tarnsight::inno::test
