// The report of a Squirrel.Windows Setup.exe: RELEASES, the package manifest
// read by walking the .nupkg as a stream, the per-user changes Squirrel makes,
// the bundle's files and the app's main executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "codecs/byte_stream.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

struct ReleaseEntry {
  std::string sha1;
  std::string file_name;
  std::string size;
};

struct AppFileEntry {
  std::string name;
  std::optional<Bytes> content;  // only for a .nuspec entry
  uint32_t size = 0;
  uint32_t compressed_size = 0;
  uint16_t method = 0;
};

struct NuspecInfo {
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::optional<std::string> title;
  std::optional<std::string> authors;
  std::optional<std::string> description;
};

struct PackageWalk {
  std::vector<AppFileEntry> entries;
  std::optional<std::string> stopped;  // why the walk ended early
};

inline constexpr uint64_t kPackageEntriesWalked = 20000;
inline constexpr uint64_t kNuspecKept = 262144;

// The local headers of a package read as a stream, never seeking and never
// holding more than a nuspec's first 256 KiB.
PackageWalk walk_package(ByteStream& package);

// The release entries of a RELEASES text.
std::vector<ReleaseEntry> parse_releases(std::string_view text);

// The id, version, title and authors of one nuspec (what was read before an error).
NuspecInfo parse_nuspec(std::span<const uint8_t> content);

// The name ends ".exe" (any case), starts "lib/net45/" exactly and has no
// further "/".
bool is_net45_exe(std::string_view name);

// "{nuspec} inside {package}", without location.
Evidence nuspec_evidence(const std::optional<std::string>& nuspec,
                         const std::optional<std::string>& package);

// Fails with "Squirrel bundle not found" or "zip: {}" before adding anything.
Expected<void, std::string> read_squirrel_bundle(const StubProbe& probe, const Evidence& identified,
                                                 Report& report);

}  // namespace tarnsight
