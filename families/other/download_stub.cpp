/*
 * Recognises small programs that download their installer instead of carrying it.
 * download_stub_signals needs three signals together: no large overlay or resource, a telling word
 * in the version info, and a usable URL. It tests sizes first and reads the whole file only when
 * the first two hold. find_download_urls picks the URLs out of the extracted strings, and
 * find_download_stub joins the three signals into one piece of evidence.
 */
#include "families/other/download_stub.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/case_fold.h"
#include "base/text.h"
#include "model/build.h"

namespace tarnsight {

namespace {

// The limits for file, overlay and resource are 32 MiB, 64 KiB and 1 MiB. They are inclusive: a
// size equal to its limit still passes.
constexpr uint64_t kMaxFile = 33554432;
constexpr uint64_t kMaxOverlay = 65536;
constexpr uint64_t kMaxResource = 1048576;
constexpr size_t kMinText = 10;
constexpr size_t kShownUrlChars = 120;

// Addresses that every signed or compiled program carries and that fetch no
// installer: certificate authorities, the operating-system vendor's PKI paths,
// XML namespaces and a language's documentation.
constexpr std::array<std::string_view, 16> kIgnored = {
    "digicert.com",
    "verisign.com",
    "symcb.com",
    "symcd.com",
    "sectigo.com",
    "comodoca.com",
    "globalsign.com",
    "usertrust.com",
    "thawte.com",
    "entrust",
    "microsoft.com/pki/",
    "microsoft.com/pkiops/",
    "schemas.microsoft.com",
    "www.w3.org",
    "schemas.openxmlformats.org",
    "doc.rust-lang.org",
};

bool ignored(std::string_view url) {
  const std::string lower = ascii_lower_copy(url);
  for (std::string_view word : kIgnored) {
    // Matches anywhere in the URL, path and query included, so a new entry must be specific enough
    // not to hit ordinary download paths.
    if (lower.find(word) != std::string::npos) return true;
  }
  return lower.find("/crl") != std::string::npos || lower.find("ocsp.") != std::string::npos ||
         lower.ends_with(".crt") || lower.ends_with(".crl");
}

bool is_url_end(char c) {
  // The texts hold printable ASCII only, so the blank is their one white space.
  return c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool good_host(std::string_view host) {
  size_t labels = 0;
  std::string_view last;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty()) return false;
    for (char c : label) {
      if (!ascii_letter(c) && !ascii_digit(c) && c != '-') return false;
    }
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (labels < 2 || last.size() < 2) return false;
  return std::all_of(last.begin(), last.end(), ascii_letter);
}

// The URL text to keep for a candidate, or none when its host fails.
std::optional<std::string> checked_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  const std::string_view scheme = url.substr(0, scheme_end);
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  bool cut = false;
  for (size_t i = 0; i + 1 < authority.size(); ++i) {
    if (authority[i] >= 'a' && authority[i] <= 'z' && authority[i + 1] >= 'A' &&
        authority[i + 1] <= 'Z') {
      authority = authority.substr(0, i + 1);
      cut = true;
      break;
    }
  }
  // Only the part before ":" is checked, while a port stays in the returned URL.
  if (!good_host(authority.substr(0, authority.find(':')))) return std::nullopt;
  if (cut) return fmt::format("{}://{}", scheme, authority);
  return std::string(url);
}

}  // namespace

std::vector<UrlHit> find_download_urls(const std::vector<ExtractedString>& texts, size_t utf16_from,
                                       std::vector<uint64_t>* byte_lengths) {
  std::vector<UrlHit> found;
  std::vector<uint64_t> lengths;
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t].text;
    // Texts from index utf16_from on are UTF-16, with two bytes per character. A hit at character
    // 5 of such a text at offset 1000 therefore lies at 1010.
    const uint64_t unit = t >= utf16_from ? 2 : 1;
    const std::string lower = ascii_lower_copy(text);
    size_t from = 0;
    while (from < text.size()) {
      const size_t hit = lower.find("http", from);
      if (hit == std::string::npos) break;
      const std::string_view rest = std::string_view(text).substr(hit);
      if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
        from = hit + 4;
        continue;
      }
      size_t end = hit;
      while (end < text.size() && !is_url_end(text[end])) ++end;
      std::string_view url = std::string_view(text).substr(hit, end - hit);
      while (!url.empty() &&
             (url.back() == '.' || url.back() == ',' || url.back() == ')' || url.back() == ';')) {
        url.remove_suffix(1);
      }
      // Continues behind the whole candidate, even if it is rejected or shortened, so a second URL
      // inside its query is not reported separately.
      from = std::max(hit + 1, hit + url.size());
      auto kept = checked_url(url);
      if (!kept) continue;
      const bool seen =
          std::any_of(found.begin(), found.end(), [&](const UrlHit& h) { return h.url == *kept; });
      // The first occurrence wins, so the reported offset is the earliest in the order of texts.
      if (seen) continue;
      // The length must be taken before the next line moves the string out of kept.
      lengths.push_back(kept->size() * unit);
      found.push_back({texts[t].offset + hit * unit, std::move(*kept)});
    }
  }
  std::vector<UrlHit> out;
  for (size_t i = 0; i < found.size(); ++i) {
    if (ignored(found[i].url)) continue;
    // byte_lengths may be null. Otherwise it receives one length per returned URL, in the same
    // order, so ignored URLs must be skipped in both lists.
    if (byte_lengths) byte_lengths->push_back(lengths[i]);
    out.push_back(std::move(found[i]));
  }
  return out;
}

std::optional<DownloadStubSignals> download_stub_signals(const StubProbe& probe) {
  const uint64_t file_size = probe.source.len();
  if (file_size > kMaxFile) return std::nullopt;
  const PeOverlay& overlay = probe.image.overlay;
  if (overlay.present && overlay.length > kMaxOverlay) return std::nullopt;
  uint64_t largest = 0;
  for (const PeResource& resource : probe.resources) {
    if (resource.size > kMaxResource) return std::nullopt;
    largest = std::max<uint64_t>(largest, resource.size);
  }
  std::optional<std::string> version;
  // The keys are tried in this order, and the first value containing one of the words supplies the
  // signal.
  for (std::string_view key :
       {"FileDescription", "ProductName", "OriginalFilename", "InternalName"}) {
    const auto value = stub_version_value(probe, key);
    if (!value) continue;
    const std::string lower = ascii_lower_copy(*value);
    for (std::string_view word : {"setup", "install", "bootstrap", "download", "web"}) {
      if (lower.find(word) != std::string::npos) {
        version = fmt::format("version info {}: {}", key, *value);
        break;
      }
    }
    if (version) break;
  }
  if (!version) return std::nullopt;
  auto bytes = probe.source.read_vec_at(0, file_size, kMaxFile);
  if (!bytes) return std::nullopt;
  std::vector<ExtractedString> texts = ascii_strings(*bytes, kMinText);
  // Must be taken between the two extractions: it marks where the ASCII texts end and the UTF-16
  // ones begin.
  const size_t utf16_from = texts.size();
  for (ExtractedString& s : utf16_strings(*bytes, kMinText)) texts.push_back(std::move(s));
  std::vector<uint64_t> lengths;
  std::vector<UrlHit> urls = find_download_urls(texts, utf16_from, &lengths);
  if (urls.empty()) return std::nullopt;
  // The order of the signals is fixed as version info, payload sizes, URL; find_download_stub
  // reads them by index and needs all three.
  DownloadStubSignals out;
  out.signals.push_back(evidence_from_owned(std::move(*version)));
  out.signals.push_back(evidence_from_owned(fmt::format(
      "no installer payload: overlay {}, largest resource {}",
      overlay.present ? format_size(overlay.length) : std::string("none"), format_size(largest))));
  // Must come before urls is moved into the result. The shown URL is shortened, but the evidence
  // spans the full length of the kept one.
  out.signals.push_back(evidence_at(
      fmt::format("download URL in the file: {}", truncate_chars(urls[0].url, kShownUrlChars)),
      urls[0].offset, lengths[0]));
  out.urls = std::move(urls);
  return out;
}

std::optional<Evidence> find_download_stub(const StubProbe& probe) {
  const auto found = download_stub_signals(probe);
  if (!found) return std::nullopt;
  return evidence_from_owned(fmt::format("download-stub signals: {}, {}, {}",
                                         found->signals[0].source, found->signals[1].source,
                                         found->signals[2].source));
}

}  // namespace tarnsight
