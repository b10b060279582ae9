// A 7z archive in a PE overlay, behind an optional 7-Zip SFX configuration
// block (";!@Install@!UTF-8!" … ";!@InstallEnd@!").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/pe/stub_probe.h"
#include "formats/sevenz/archive.h"

namespace tarnsight {

struct SevenZipSfx {
  SevenZipArchive archive;
  uint64_t config_offset = 0;  // file offset of the start marker (with a config text)
  uint64_t config_end = 0;     // file offset just past the end marker (with a config text)
  std::optional<std::string> config_text;
  uint64_t archive_offset = 0;  // where the 7z signature starts
  uint64_t archive_window = 0;  // bytes from the archive's start to the overlay end
};

// None without an overlay, when a start marker has no end marker, when no 7z
// signature lies where it is looked for, or when the archive does not open.
// One UTF-8 byte-order mark right before the start marker is accepted.
std::optional<SevenZipSfx> read_sfx_config(const StubProbe& probe);

}  // namespace tarnsight
