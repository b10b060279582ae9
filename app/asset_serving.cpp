/*
 * Turns a request path into a decompressed file with its content type and policy. serve_asset gets
 * the table key from served_key, looks it up, picks the type from the key's ending, adds the
 * policy for HTML and unpacks the Brotli data. A path that matches nothing ends at /index.html, so
 * the page itself answers it.
 */
#include "app/asset_serving.h"

#include <brotli/decode.h>

#include "platform/fatal.h"

#ifndef TARNSIGHT_WEB_HOST
// Must be a string literal, since the policy text is joined to it at compile time.
#define TARNSIGHT_WEB_HOST "brindlecote.example"
#endif

namespace tarnsight {

namespace {

const EmbeddedAsset* find_asset(std::string_view key, std::span<const EmbeddedAsset> assets) {
  for (const EmbeddedAsset& a : assets) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' "
         "https://" TARNSIGHT_WEB_HOST
         "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; frame-src 'none'";
}

std::string served_key(std::string_view path, std::span<const EmbeddedAsset> assets) {
  const size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key =
      path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  if (key == "/") key = "/index.html";
  // For "/help?x=1" the names tried are "/help", "/help.html" and "/help/index.html", in that
  // order, so an exact name wins.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (find_asset(candidate, assets)) return candidate;
  }
  // Not looked up here; serve_asset's own lookup finds out whether the page is in the table.
  return "/index.html";
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  };
  for (const Type& t : kTypes) {
    // The whole ending must match, dot and case included: "/a.json" is not taken for ".js".
    if (ends_with(key, t.ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view path,
                                       std::span<const EmbeddedAsset> assets) {
  const std::string key = served_key(path, assets);
  const EmbeddedAsset* a = find_asset(key, assets);
  if (!a) return std::nullopt;
  ServedAsset out;
  out.key = key;
  out.content_type = content_type_for(key);
  if (ends_with(key, ".html")) out.csp = content_security_policy();
  out.body.resize(a->size);
  // Goes in as the room in body and comes back as the bytes written, so an output shorter than
  // a->size also panics.
  size_t decoded = a->size;
  if (BrotliDecoderDecompress(a->brotli.size(), a->brotli.data(), &decoded,
                              reinterpret_cast<uint8_t*>(out.body.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != a->size) {
    panic("an embedded file of the page does not decompress");
  }
  return out;
}

}  // namespace tarnsight
