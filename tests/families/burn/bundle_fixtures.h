// The bundles of tests/fixtures/burn/make-bundles.py and small helpers to
// open, read and analyse them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/source.h"
#include "families/burn/analyze.h"
#include "formats/pe/pe.h"
#include "model/build.h"

namespace tarnsight::burn_test {

// The name may hold a subfolder, as in "src/a0", since it is joined to the fixture folder
// unchanged.
inline std::string bundle_path(std::string_view name) {
  return std::string(TARNSIGHT_FIXTURES_OUT) + "/burn/" + std::string(name);
}

// A file the fixture script packed into min-bundle.exe ("0", "a0", "ux.cab", …).
inline Bytes packed_file(std::string_view name) {
  std::ifstream in(bundle_path("src/" + std::string(name)), std::ios::binary);
  // A failed open is recorded without stopping the caller; the iterators below then yield empty
  // Bytes.
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes ASCII capitals alone, 'A' (65) becoming 'a' (97); bytes outside that range stay as they
// are, whatever the locale.
inline std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

struct OpenBundle {
  MemorySource source;
  PeImage image;
};

// The bytes move into the bundle first and the headers are parsed from there, so the image
// describes the same source the caller receives. If parsing fails, the test is marked failed and
// the image stays empty.
inline OpenBundle open_bytes(Bytes bytes) {
  OpenBundle b{MemorySource(std::move(bytes)), {}};
  auto image = parse_pe_headers(b.source);
  EXPECT_TRUE(image) << (image ? "" : image.error().text());
  if (image) b.image = std::move(*image);
  return b;
}

inline OpenBundle open_bundle(std::string_view name) {
  std::ifstream in(bundle_path(name), std::ios::binary);
  EXPECT_TRUE(in) << bundle_path(name);
  return open_bytes(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The report analyze_bundle fills, and its answer.
struct Analysed {
  Report report;
  Expected<void, std::string> result;
};

inline Analysed analyse_bytes(const OpenBundle& b) {
  // The result starts as a success and is replaced by the analyser's answer.
  Analysed a{unknown_report(FileFacts{}), {}};
  a.result = burn::analyze_bundle(b.source, b.image, a.report);
  return a;
}

inline Analysed analyse_bundle(std::string_view name) { return analyse_bytes(open_bundle(name)); }

}  // namespace tarnsight::burn_test
