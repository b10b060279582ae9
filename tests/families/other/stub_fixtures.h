// The setup-stub fixtures that make-stubs.py writes at test time, and small
// look-ups over the reports made of them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/registry.h"
#include "engine/scan.h"
#include "model/report.h"

namespace tarnsight::stubfix {

namespace fs = std::filesystem;

// TARNSIGHT_FIXTURES_OUT has to be defined by the build as a path.
inline const fs::path kStubs = fs::path(TARNSIGHT_FIXTURES_OUT) / "stubs";

inline Report analyse(std::string_view name) {
  return analyse_file((kStubs / name).string(), ScanRequest{});
}

// A file that cannot be opened gives empty Bytes, not an error.
inline Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Passes 1u << 30, which is 1 GiB, as the last argument of the extraction.
inline Expected<Bytes, std::string> extract(std::string_view name, std::string_view id) {
  return extract_payload((kStubs / name).string(), id, 1u << 30);
}

// Gives the first match, or null if there is none. The pointer leads into the report, so keep the
// Report in a variable rather than passing a fresh one from analyse.
inline const Payload* payload_named(const Report& report, std::string_view name) {
  for (const Payload& p : report.payloads) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

inline const Payload* payload_with_id(const Report& report, std::string_view id) {
  for (const Payload& p : report.payloads) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

inline const Fact* fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

inline const Tab* tab(const Report& report, std::string_view id) {
  for (const Tab& t : report.tabs) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Blocks of other kinds are skipped by get_if, so a table with this title is not found.
inline const BlockText* text_block(const Tab& t, std::string_view title) {
  for (const Block& b : t.blocks) {
    if (const auto* text = std::get_if<BlockText>(&b); text && text->title == title) return text;
  }
  return nullptr;
}

}  // namespace tarnsight::stubfix
