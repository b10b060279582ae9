// Serving the embedded page to the web view: which file a path names, its
// content type, and the content security policy on the page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_assets.h"

namespace tarnsight {

// The one policy every page runs under.
std::string content_security_policy();

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::optional<std::string> csp;  // on ".html" keys only
  std::string body;
};

// The key a request path serves from the table: the path without its query
// or fragment, "" and "/" as "/index.html", then the first present of key,
// key + ".html", key + "/index.html" and "/index.html".
std::string served_key(std::string_view path, std::span<const EmbeddedAsset> assets);

// The content type for a key, by its extension.
std::string content_type_for(std::string_view key);

// The file a path serves, decompressed; none only when the table has no page.
std::optional<ServedAsset> serve_asset(std::string_view path,
                                       std::span<const EmbeddedAsset> assets = embedded_assets());

}  // namespace tarnsight
