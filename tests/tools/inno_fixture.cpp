// Writes one Inno Setup installer from a fixed preset:
//   inno_fixture --out FILE [--preset minimal|full|many|bulk|languages]
//                [--data-version a.b.c[.d]]
//                [--unicode|--ansi] [--version-text TEXT] [--loader pointer|resource|both]
//                [--setup0 stored] [--setup1 stored|zlib|lzma1|lzma2|bzip2] [--solid]
//                [--call-filter] [--encrypted] [--external] [--extra-file-flag]
//                [--dump-files DIR] [--corrupt KIND] [--hostile KIND [--count N]]
//                [--big-file SIZE]
// --count sets the registry writes of "registry-flood" (200,000) and the
// strings of "code-strings" (9,000,000).
// --big-file makes the first file SIZE bytes of the writer's repeating
// pattern, never held whole (--dump-files skips it).
// Exit 2 with a message for a combination the version cannot hold.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/inno_writer.h"

using namespace tarnsight::testing;

namespace {

// Shorthand for the version gates below. A missing fourth part counts as 0, so a check against
// V(5, 3, 9) lets 5.3.9 itself through.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Never returns, so callers carry on without an else branch; main dereferences the parsed version
// right after such a check.
[[noreturn]] void refuse(const std::string& message) {
  std::cerr << "inno_fixture: " << message << "\n";
  std::exit(2);
}

// Splits on dots and takes three or four decimal parts, each at most 255. "5.3.9" gives 5, 3, 9
// and 0, while "5.3", "5.3.", "5.256.0" and "5.3.9a" all give nullopt.
std::optional<uint32_t> parse_version(const std::string& text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string piece =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The three-digit limit has to come before std::stoul, which throws on a number too large for
    // it. An empty piece catches leading, trailing and doubled dots.
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos ||
        piece.size() > 3) {
      return std::nullopt;
    }
    parts.push_back(static_cast<uint32_t>(std::stoul(piece)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3 || parts.size() > 4) return std::nullopt;
  for (uint32_t p : parts) {
    if (p > 255) return std::nullopt;
  }
  return V(parts[0], parts[1], parts[2], parts.size() == 4 ? parts[3] : 0);
}

// A path that cannot be opened leaves the stream failed, the write then does nothing, and the
// result is false. Binary mode keeps newline bytes from being translated on Windows.
bool write_file(const std::filesystem::path& path, const InnoBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Changes the finished spec just before it is written, so its settings win over the preset and
// over an earlier --setup1. Only the two kinds that generate entries in a loop read count; an
// unknown kind ends the program.
void apply_hostile(FixtureSpec& s, const std::string& kind, std::optional<uint32_t> count) {
  if (kind == "const-bomb") {
    std::string dir;
    // Each round adds 6 characters, so the name ends up 1,201 characters long with 200 constants
    // to expand.
    for (int i = 0; i < 200; ++i) dir += "{app}\\";
    s.header.default_dir_name = dir + "x";
  } else if (kind == "big-count") {
    s.file_count_override = 100000000;
  } else if (kind == "block-bomb") {
    // 64 MiB plus 4 KiB of zeros, which compress to very little.
    s.header_block_contents = InnoBytes(67108864 + 4096, 0);
  } else if (kind == "registry-flood") {
    for (uint32_t i = 0; i < count.value_or(200000); ++i) {
      InnoRegistrySpec r;
      r.root = 0x80000002u;
      r.subkey = "Software\\Classes\\.x" + std::to_string(i) + "\\shell\\open\\command";
      // The value has to be encoded the way the rest of the installer is, so it follows s.unicode.
      r.data = inno_encode_text("\"{app}\\tool.exe\" \"%1\"", s.unicode);
      s.registry.push_back(std::move(r));
    }
  } else if (kind == "code-strings") {
    // After the preset's own code, if any.
    InnoBytes code = s.compiled_code.empty() ? InnoBytes{'I', 'F', 'P', 'S'} : s.compiled_code;
    const uint32_t strings = count.value_or(9000000);
    // Reserves once, to avoid repeated copying of a buffer that reaches about 63 MB by default.
    // Each short string takes 7 bytes with its terminator, and the longest of the 500 later ones
    // takes 23, within the 32 allowed. The size_t keeps the product out of 32-bit arithmetic.
    code.reserve(code.size() + size_t{strings} * 7 + 500 * 32);
    for (uint32_t i = 0; i < strings; ++i) {
      // The six letters start at i modulo 26 and wrap round: 0 gives "abcdef", 25 gives "zabcde".
      for (int k = 0; k < 6; ++k) code.push_back(static_cast<uint8_t>('a' + (i + k) % 26));
      code.push_back(0);
    }
    // These registry-like strings come after the whole flood, so a scan that stops early does not
    // reach them.
    for (uint32_t i = 0; i < 500; ++i) {
      std::string t = "SOFTWARE\\Vendor\\Key" + std::to_string(i);
      code.insert(code.end(), t.begin(), t.end());
      code.push_back(0);
    }
    s.compiled_code = std::move(code);
  } else if (kind == "huge-file") {
    s.huge_file_size = 0x7FFFFFFFull;
  } else if (kind == "lzma-props-224") {
    // The LZMA properties byte packs (pb * 5 + lp) * 9 + lc, so 224 is the largest legal value: pb
    // 4, lp 4, lc 8. The next kind uses 225, the first value outside the range.
    s.chunk_props_override = 224;
    s.setup1 = InnoMethod::Lzma1;
  } else if (kind == "lzma-props-225") {
    s.chunk_props_override = 225;
    s.setup1 = InnoMethod::Lzma1;
  } else if (kind == "lzma2-code-41") {
    // The method is set directly here, after main has checked --setup1, so the version gate is
    // needed again.
    if (s.version < V(5, 3, 9)) refuse("lzma2 needs data version 5.3.9 or later");
    // LZMA2 dictionary size codes run from 0 to 40, which makes 41 the first invalid one.
    s.chunk_props_override = 41;
    s.setup1 = InnoMethod::Lzma2;
  } else {
    refuse("unknown hostile kind '" + kind + "'");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<std::string> flags = {"--unicode",        "--ansi",      "--solid",
                                          "--call-filter",    "--encrypted", "--external",
                                          "--extra-file-flag"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Switches without a value must be matched first, or "--solid --out x" would take "--out" as
    // the value of --solid.
    if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      opt[a] = "1";
    } else if (a.rfind("--", 0) == 0 && i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, and a repeated option keeps its last
      // value. An option at the very end with no value falls through to the refusal.
      opt[a] = args[++i];
    } else {
      refuse("unexpected argument '" + a + "'");
    }
  }
  if (!opt.count("--out")) refuse("--out FILE is required");
  auto version = parse_version(opt.count("--data-version") ? opt["--data-version"] : "6.0.0");
  if (!version) refuse("--data-version needs a.b.c or a.b.c.d");
  const uint32_t ver = *version;
  if (ver < V(4, 0, 0)) refuse("data versions below 4.0.0 are not written");
  const bool ansi = opt.count("--ansi") > 0;
  if (ansi && ver >= V(6, 3, 0)) refuse("--ansi is not possible from 6.3.0");
  const std::string preset = opt.count("--preset") ? opt["--preset"] : "full";
  if (preset != "minimal" && preset != "full" && preset != "many" && preset != "bulk" &&
      preset != "languages") {
    refuse("unknown preset '" + preset + "'");
  }
  // The preset is the base that later options edit, so it has to be built before them, and with
  // the version and text mode already settled.
  FixtureSpec s = inno_preset(preset, ver, !ansi);
  if (opt.count("--version-text")) s.version_text = opt["--version-text"];
  if (opt.count("--loader")) {
    const std::string& l = opt["--loader"];
    if (l == "pointer")
      s.loader = InnoLoader::Pointer;
    else if (l == "resource")
      s.loader = InnoLoader::Resource;
    else if (l == "both")
      s.loader = InnoLoader::Both;
    else
      refuse("unknown loader '" + l + "'");
  }
  if (opt.count("--setup0")) {
    if (opt["--setup0"] != "stored") refuse("--setup0 takes only 'stored'");
    s.setup0_stored = true;
  }
  if (opt.count("--setup1")) {
    const std::string& m = opt["--setup1"];
    if (m == "stored") {
      if (ver < V(4, 2, 5)) refuse("--setup1 stored needs data version 4.2.5 or later");
      s.setup1 = InnoMethod::Stored;
    } else if (m == "zlib") {
      // The range covers 4.2.5 with any fourth part; versions on either side of it accept zlib.
      if (ver >= V(4, 2, 5) && ver < V(4, 2, 6)) refuse("data version 4.2.5 has no zlib");
      s.setup1 = InnoMethod::Zlib;
    } else if (m == "lzma1") {
      if (ver < V(4, 1, 5)) refuse("--setup1 lzma1 needs data version 4.1.5 or later");
      s.setup1 = InnoMethod::Lzma1;
    } else if (m == "lzma2") {
      if (ver < V(5, 3, 9)) refuse("--setup1 lzma2 needs data version 5.3.9 or later");
      s.setup1 = InnoMethod::Lzma2;
    } else if (m == "bzip2") {
      s.setup1 = InnoMethod::Bzip2;
    } else {
      refuse("unknown setup-1 method '" + m + "'");
    }
  }
  if (opt.count("--solid")) s.solid = true;
  if (opt.count("--call-filter")) {
    if (ver < V(4, 1, 8)) refuse("--call-filter needs data version 4.1.8 or later");
    inno_set_call_filter(s);
  }
  if (opt.count("--encrypted")) {
    if (ver < V(4, 2, 2)) refuse("--encrypted needs data version 4.2.2 or later");
    inno_set_encrypted(s);
  }
  if (opt.count("--external")) s.external = true;
  if (opt.count("--extra-file-flag")) inno_set_extra_file_flag(s);
  // Only marks the spec; the damage is done when the installer is written. The option map holds
  // one value per name, so one run applies one kind of corruption.
  if (opt.count("--corrupt")) {
    const std::string& c = opt["--corrupt"];
    if (c == "table-crc") {
      if (ver < V(4, 0, 10)) refuse("the loader table has no checksum below 4.0.10");
      s.break_table_crc = true;
    } else if (c == "header-crc")
      s.break_header_block_crc = true;
    else if (c == "data-block-crc")
      s.break_data_block_chunk_crc = true;
    else if (c == "chunk-signature")
      s.break_chunk_signature = true;
    else if (c == "file-digest")
      s.break_file_digest = true;
    else
      refuse("unknown corruption '" + c + "'");
  }
  // Stays empty without --count, so that each hostile kind falls back to its own default.
  std::optional<uint32_t> count;
  if (opt.count("--count")) count = static_cast<uint32_t>(std::stoul(opt["--count"]));
  if (opt.count("--hostile")) apply_hostile(s, opt["--hostile"], count);
  if (opt.count("--big-file")) {
    const std::string& text = opt["--big-file"];
    // Nineteen digits always fit in 64 bits, whereas twenty might not, so std::stoull cannot
    // overflow here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19) {
      refuse("--big-file needs a size in bytes");
    }
    if (s.payloads.empty() || s.solid) refuse("--big-file needs a preset with files, not solid");
    s.payloads[0].pattern_size = std::stoull(text);
    // Runs after the options above, so flags set on this payload by the preset or by them do not
    // reach the writer.
    s.payloads[0].flags.clear();
  }

  // The spec must be final by now. The option checks above have all passed, so a combination they
  // refuse leaves no output file behind.
  InnoFixture f = write_inno_installer(s);
  if (!write_file(opt["--out"], f.bytes)) refuse("cannot write " + opt["--out"]);
  if (opt.count("--dump-files")) {
    std::filesystem::path dir = opt["--dump-files"];
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < s.payloads.size(); ++i) {
      // Names follow the payload index, so a skipped file leaves a gap: with --big-file there is
      // no 0.bin and the second file is still 1.bin.
      if (s.payloads[i].pattern_size) continue;
      if (!write_file(dir / (std::to_string(i) + ".bin"), s.payloads[i].bytes)) {
        refuse("cannot write into " + dir.string());
      }
    }
  }
  return 0;
}
