// Regions of the file, embedded payloads and ready-made install commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records_facts.h"

namespace tarnsight {

// A named byte range [start, start + length) of the file, with the ranges
// that lie inside it.
struct Region {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string kind{};      // dotted identifier, e.g. "pe.dos"
  std::string category{};  // colour class, e.g. "dos"
  std::string label{};
  std::optional<std::string> value{};
  std::vector<Region> children{};
  bool operator==(const Region&) const = default;
};

// A file the installer carries or names, addressed by its payload id.
struct Payload {
  std::string id{};
  std::string name{};
  std::string kind{};
  std::optional<uint64_t> size{};
  std::optional<uint64_t> offset{};
  std::string location{};
  bool inspectable = false;
  std::optional<std::string> note{};
  std::optional<std::string> declared_hash{};  // e.g. "sha256:..."
  bool operator==(const Payload&) const = default;
};

// A command line that installs or removes the package silently.
struct InstallCommand {
  std::string label{};
  std::optional<std::string> command{};
  Certainty certainty = Certainty::Certain;
  std::string basis{};
  bool operator==(const InstallCommand&) const = default;
};

}  // namespace tarnsight
