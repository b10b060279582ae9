// Download-stub signals: size gates, version words and the URL scan.
#include "families/other/download_stub.h"

#include <gtest/gtest.h>

#include "stub_kit.h"

namespace tarnsight {
namespace {

using namespace stubkit;

// Builds the scanner's input by hand. Texts lie 1,000 apart, so with texts shorter than that no
// two cover the same offset.
std::vector<UrlHit> urls_in(std::vector<std::string> ascii, std::vector<std::string> utf16 = {}) {
  std::vector<ExtractedString> texts;
  uint64_t at = 0;
  for (std::string& t : ascii) {
    texts.push_back({at, t});
    at += 1000;
  }
  // The scanner takes one list and an index. Texts before it are one byte per character, texts
  // from it on are UTF-16, so the ASCII ones must be pushed first.
  const size_t from = texts.size();
  for (std::string& t : utf16) {
    texts.push_back({at, t});
    at += 1000;
  }
  return find_download_urls(texts, from, nullptr);
}

std::vector<std::string> texts_of(const std::vector<UrlHit>& hits) {
  std::vector<std::string> out;
  for (const UrlHit& h : hits) out.push_back(h.url);
  return out;
}

// Each case runs alone through the scan. The rows pin where an address ends and which hosts count:
// closing punctuation is dropped, the scheme matches in lower case only, and IP addresses,
// localhost, a one-letter last label, a digit in it and an empty label give nothing. In
// "example.comInstallNow" the cut falls after ".com", so text glued to the host is lost along with
// the path.
TEST(DownloadStub, UrlShapes) {
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases = {
      {"Get it at https://example.com/setup.exe.", {"https://example.com/setup.exe"}},
      {"see (http://dl.example.org/a);", {"http://dl.example.org/a"}},
      {"HTTPS://example.com/x", {}},
      {"Http://example.com/x", {}},
      {"http://192.168.1.10/setup.exe", {}},
      {"http://localhost/setup.exe", {}},
      {"http://example.c/x", {}},
      {"http://example.com1/x", {}},
      {"https://downloads.example.comInstallNow/path", {"https://downloads.example.com"}},
      {"https://example.com:8443/a?b=c \"quoted\"", {"https://example.com:8443/a?b=c"}},
      {"xhttpx https://a.example.net", {"https://a.example.net"}},
      {"http://a-b.example.com/'x", {"http://a-b.example.com/"}},
      {"http://a..example.com/x", {}},
      {"http://crl.example.com/ca.crl http://ocsp.example.com http://example.com/crl/x "
       "http://example.com/c.crt https://www.digicert.com/x http://www.w3.org/2000/09/xmldsig",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(urls_in({c.text})), c.urls) << c.text;
}

// The same address appears three times, twice in the first text and once in the second, and must
// give one hit, at its first place.
TEST(DownloadStub, OnceEachAsciiFirst) {
  std::vector<uint64_t> lengths;
  std::vector<ExtractedString> texts = {
      {10, "at https://example.com/a twice https://example.com/a"},
      {500, "https://example.com/a"},
      {800, "https://only.example.com/b"}};
  // Index 1 makes the second and third texts UTF-16. The first hit starts at 13: the text's offset
  // 10 plus the three characters of "at ".
  const auto hits = find_download_urls(texts, 1, &lengths);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (UrlHit{13, "https://example.com/a"}));
  // Found only in UTF-16 text: two bytes per character.
  EXPECT_EQ(hits[1], (UrlHit{800, "https://only.example.com/b"}));
  // Lengths are in file bytes and run parallel to the hits: 21 one-byte characters give 21, and 26
  // UTF-16 characters give 52.
  EXPECT_EQ(lengths, (std::vector<uint64_t>{21, 52}));
}

PeBytes utf16(std::u16string s) { return testing::utf16le(s); }

// One stub that passes is followed by variants that each lose one condition. The result is all or
// nothing: a single missing signal empties it, even when the others hold.
TEST(DownloadStub, SignalsOfASmallWebSetup) {
  PeBytes data =
      text_bytes(std::string(20, 'z') + " fetch https://cdn.example.com/app/installer.msi now");
  auto stub = probe_of({.resources = {version_words({{u"FileDescription", u"Demo Web Setup"}})},
                        .sections = {{".rdata", data}}});
  const auto found = download_stub_signals(*stub->probe);
  ASSERT_TRUE(found);
  // The order is fixed: version word, missing payload, address. The checks below and the joined
  // text rely on these indexes.
  ASSERT_EQ(found->signals.size(), 3u);
  EXPECT_EQ(found->signals[0].source, "version info FileDescription: Demo Web Setup");
  EXPECT_TRUE(found->signals[1].source.starts_with(
      "no installer payload: overlay none, largest resource "));
  EXPECT_EQ(found->signals[2].source,
            "download URL in the file: https://cdn.example.com/app/installer.msi");
  EXPECT_EQ(found->signals[2].length, 41u);
  ASSERT_TRUE(found->signals[2].offset);
  // The combined hit joins the three sources into one text. It carries no offset of its own,
  // although the address signal has one.
  const auto hit = find_download_stub(*stub->probe);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->source, "download-stub signals: " + found->signals[0].source + ", " +
                             found->signals[1].source + ", " + found->signals[2].source);
  EXPECT_FALSE(hit->offset);

  // Only revocation and OCSP addresses: not a download stub.
  auto revocation = probe_of(
      {.resources = {version_words({{u"FileDescription", u"Demo Web Setup"}})},
       .sections = {
           {".rdata", text_bytes("http://crl.example.com/root.crl http://ocsp.example.com/q")}}});
  EXPECT_FALSE(download_stub_signals(*revocation->probe));
  // No version word, or a 70 KB overlay: not a download stub.
  auto no_word = probe_of({.resources = {version_words({{u"FileDescription", u"Demo Tool"}})},
                           .sections = {{".rdata", data}}});
  EXPECT_FALSE(download_stub_signals(*no_word->probe));
  auto overlay = probe_of({.resources = {version_words({{u"FileDescription", u"Demo Web Setup"}})},
                           .sections = {{".rdata", data}},
                           .overlay = PeBytes(70000, 0)});
  EXPECT_FALSE(download_stub_signals(*overlay->probe));
  // A UTF-16 address counts two bytes per character.
  auto wide = probe_of({.resources = {version_words({{u"ProductName", u"Downloader"}})},
                        .sections = {{".rdata", utf16(u"https://get.example.com/x")}}});
  const auto wide_found = download_stub_signals(*wide->probe);
  ASSERT_TRUE(wide_found);
  EXPECT_EQ(wide_found->signals[2].length, 50u);
}

// Version word and address match the small setup, but the section alone is 40 << 20 = 41,943,040
// bytes, so the file's size has to rule it out.
TEST(DownloadStub, LargeFileIsNeverAStub) {
  PeBytes big(40u << 20, 0);
  const std::string url = "https://cdn.example.com/app/installer.msi";
  // The zero bytes around the copied address end the string, so the scan would see just these 41
  // characters.
  std::copy(url.begin(), url.end(), big.begin() + 100);
  auto stub = probe_of({.resources = {version_words({{u"FileDescription", u"Demo Web Setup"}})},
                        .sections = {{".rdata", big}}});
  EXPECT_FALSE(download_stub_signals(*stub->probe));
}

}  // namespace
}  // namespace tarnsight
