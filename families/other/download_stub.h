// Generic download stubs: a small setup program that names itself a setup,
// carries no installer payload and holds a web address to fetch one from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/extracted_strings.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

struct UrlHit {
  uint64_t offset = 0;  // of the URL's first character in the file
  std::string url;
  bool operator==(const UrlHit&) const = default;
};

struct DownloadStubSignals {
  // Version information, payload absence, first URL, in this order.
  std::vector<Evidence> signals;
  std::vector<UrlHit> urls;
};

// The web addresses in the file's texts (ASCII runs first, then UTF-16 runs),
// each text once, with the ignore list applied. `utf16_from` is the index of
// the first UTF-16 text; their URL offsets count two bytes per character.
// `byte_lengths` receives each kept URL's length in the file's bytes.
std::vector<UrlHit> find_download_urls(const std::vector<ExtractedString>& texts, size_t utf16_from,
                                       std::vector<uint64_t>* byte_lengths);

// The three download-stub signals and the URLs, or none: only small files
// (at most 32 MiB, an overlay of at most 64 KiB, no resource over 1 MiB) with a
// version word of a setup program and at least one URL left.
std::optional<DownloadStubSignals> download_stub_signals(const StubProbe& probe);

// "download-stub signals: {three signal texts joined with ", "}".
std::optional<Evidence> find_download_stub(const StubProbe& probe);

}  // namespace tarnsight
